// The perfect-hash lookup shared by the embedder (placing entries) and the asset table (finding
// them).
#include "manifest/asset_table.h"
#include "manifest/siphash.h"

namespace tessarine::manifest {

PhfHashes phf_hash(uint64_t key, std::string_view text) {
  const SipHash128 h = siphash13_128(key, text);
  return {static_cast<uint32_t>(h.h1), static_cast<uint32_t>(h.h1 >> 32),
          static_cast<uint32_t>(h.h2)};
}

uint32_t phf_index(const PhfHashes& h, std::span<const std::pair<uint32_t, uint32_t>> disps,
                   size_t len) {
  const auto& [d1, d2] = disps[h.g % disps.size()];
  // Unsigned 32-bit arithmetic wraps: the sum is taken modulo 2^32 before the modulo len.
  const uint32_t mixed = d2 + h.f1 * d1 + h.f2;
  return static_cast<uint32_t>(mixed % len);
}

}  // namespace tessarine::manifest
