#!/usr/bin/env python3
"""Writes the talent service's statistics source: one JSON file of ranked builds per
specialisation, per boss and region. The figures are made up (seeded, so the output is
the same on every run); larger counts make a larger source for the benchmark."""
import argparse
import json
import os
import random
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def read_specs(header=os.path.join(HERE, "..", "src", "specs.h")):
    """The service's own list of specialisations, in its order: the quoted entries of kSpecs."""
    with open(header, encoding="utf-8") as f:
        text = f.read()
    body = re.search(r"kSpecs\s*=\s*\{(.*?)\};", text, re.S)
    if not body:
        raise SystemExit(f"no kSpecs list in {header}")
    return re.findall(r'"([^"\\]*)"', body.group(1))


BOSSES = ["Vexmora the Hollow", "Grath'kul Ironmaw", "The Sundered Choir", "Ysolde Emberveil",
          "Korrath, Tide of Ash", "Warden Thessaly", "Mirekin Broodmother", "Oblivarch"]
REGIONS = ["EU", "US", "KR", "TW"]
SYLLABLES = ["ka", "ro", "vel", "thi", "mor", "an", "del", "sha", "ur", "zen", "li", "dra"]
REALMS = ["Silvermoon", "Draenor", "Stormrage", "Azshara", "Kazzak", "Illidan"]
B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def file_name(spec):
    cls, name = spec.split(":")
    slug = lambda s: s.lower().replace(" ", "-")
    return f"{slug(cls)}_{slug(name)}.json"


def player(rng):
    name = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 3))).capitalize()
    return f"{name}-{rng.choice(REALMS)}"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True)
    ap.add_argument("--bosses", type=int, default=4)
    ap.add_argument("--regions", type=int, default=2)
    ap.add_argument("--builds", type=int, default=3)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    for spec in read_specs():
        bosses = []
        for boss in BOSSES[:args.bosses]:
            regions = {}
            for region in REGIONS[:args.regions]:
                score = 1000.0
                builds = []
                for rank in range(1, args.builds + 1):
                    score -= rng.uniform(0.5, 12.0)
                    builds.append({
                        "rank": rank,
                        "player": player(rng),
                        "talents": "C" + "".join(rng.choice(B64) for _ in range(63)),
                        "score": round(score, 1),
                    })
                regions[region] = builds
            bosses.append({"boss": boss, "regions": regions})
        with open(os.path.join(args.out, file_name(spec)), "w", encoding="utf-8") as f:
            json.dump({"spec": spec, "bosses": bosses}, f, ensure_ascii=False, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
