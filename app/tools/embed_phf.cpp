/*
 * Builds a perfect-hash layout at build time. generate_phf refuses repeated keys, then gives
 * try_phf_layout hash keys from a fixed splitmix64 sequence until one places every key.
 * try_phf_layout splits the keys into buckets by their g hash. For each bucket, fullest first, it
 * searches displacement pairs until all its members land on distinct free slots through
 * manifest::phf_index, the formula the lookup uses.
 */
#include "embed_phf.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string_view>

#include "manifest/asset_table.h"

namespace tessarine::tools {

using manifest::PhfHashes;

std::optional<PhfLayout> try_phf_layout(std::span<const std::string> keys, uint64_t hash_key) {
  PhfLayout layout;
  layout.key = hash_key;
  const size_t n = keys.size();
  // With no keys the result is an empty layout, valid for any hash key.
  if (n == 0) return layout;
  // For 12 keys, (12 + 4) / 5 = 3 buckets.
  const size_t bucket_count = (n + kPhfBucketSize - 1) / kPhfBucketSize;
  if (n > UINT32_MAX) return std::nullopt;

  std::vector<PhfHashes> hashes;
  hashes.reserve(n);
  for (const auto& k : keys) hashes.push_back(manifest::phf_hash(hash_key, k));

  std::vector<std::vector<size_t>> buckets(bucket_count);
  for (size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  // Fullest buckets first: they have the fewest choices once the table fills up.
  std::vector<size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr size_t kFree = SIZE_MAX;
  std::vector<size_t> slot_owner(n, kFree);
  // Slots tried for the current bucket, marked with a generation number to avoid clearing.
  std::vector<uint64_t> tried_mark(n, 0);
  uint64_t generation = 0;
  layout.disps.assign(bucket_count, {0, 0});
  std::vector<size_t> placed;

  for (size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool done = false;
    // At most n * n pairs are tried per bucket. If none fits, this hash key fails and the caller
    // tries the next one.
    for (uint32_t d1 = 0; d1 < n && !done; ++d1) {
      for (uint32_t d2 = 0; d2 < n && !done; ++d2) {
        ++generation;
        placed.clear();
        bool fits = true;
        const std::pair<uint32_t, uint32_t> disp{d1, d2};
        for (size_t m : members) {
          // Same formula as the lookup, with this bucket's pair alone.
          const size_t slot = manifest::phf_index(hashes[m], std::span(&disp, 1), n);
          // tried_mark catches two members of this bucket landing on one slot. Slots are claimed
          // only once the whole bucket fits, so a rejected pair leaves slot_owner untouched.
          if (slot_owner[slot] != kFree || tried_mark[slot] == generation) {
            fits = false;
            break;
          }
          tried_mark[slot] = generation;
          placed.push_back(slot);
        }
        if (!fits) continue;
        // placed was filled in member order, so placed[i] belongs to members[i].
        for (size_t i = 0; i < members.size(); ++i) slot_owner[placed[i]] = members[i];
        layout.disps[b] = disp;
        done = true;
      }
    }
    if (!done) return std::nullopt;
  }
  layout.slots = std::move(slot_owner);
  return layout;
}

namespace {

// splitmix64: a fixed, well-spread sequence of candidate hash keys.
uint64_t next_candidate(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

PhfLayout generate_phf(std::span<const std::string> keys) {
  std::set<std::string_view> seen;
  for (const auto& k : keys) {
    // The set holds views into keys, which outlive it.
    if (!seen.insert(k).second)
      throw std::invalid_argument("repeated key in perfect-hash map: " + k);
  }
  uint64_t state = 0x7465737361726e65ULL;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    if (auto layout = try_phf_layout(keys, next_candidate(state))) return *std::move(layout);
  }
  throw std::runtime_error("no perfect-hash layout found");
}

}  // namespace tessarine::tools
