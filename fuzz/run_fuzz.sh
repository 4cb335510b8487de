#!/usr/bin/env bash
# Runs one fuzz target for a few seconds over its seed corpus:
#   run_fuzz.sh <target> <seed corpus> <findings folder> [seconds]
# New inputs go to a scratch folder, so the seed corpus is only read; a crashing input is kept
# in the findings folder.
set -euo pipefail
target=$1 seeds=$2 findings=$3 seconds=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$findings"
export TMPDIR=$work
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$work/corpus" "$seeds"
