#pragma once
// Build-time placement of a perfect-hash map: a hash key and displacement pairs such that every
// key lands on its own slot by the lookup's formula.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::tools {

struct PhfLayout {
  uint64_t key = 0;
  std::vector<std::pair<uint32_t, uint32_t>> disps;
  std::vector<size_t> slots;  // slots[i]: the index into the given keys of the entry at slot i
};

// Keys per displacement pair; the pair count is ceil(len / 5).
inline constexpr size_t kPhfBucketSize = 5;

// The layout for one hash key, or absent when some bucket cannot be placed with it.
std::optional<PhfLayout> try_phf_layout(std::span<const std::string> keys, uint64_t hash_key);

// Tries hash keys from a fixed sequence until one places every key, so the same keys always give
// the same layout. Throws std::invalid_argument for a repeated key (no layout exists) and
// std::runtime_error if the sequence runs out.
PhfLayout generate_phf(std::span<const std::string> keys);

}  // namespace tessarine::tools
