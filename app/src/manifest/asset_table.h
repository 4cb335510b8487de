#pragma once
// The page files compiled into the program: a perfect-hash map of Brotli-compressed bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarine::manifest {

struct PolicyHash {
  enum class Kind { Script, Style };
  Kind kind;
  std::string_view text;  // "'sha256-<44 Base64 characters>'"
};

// SipHash-1-3 with a 128-bit result (the map's hash key as the first key word, zero as the
// second), split into three 32-bit parts: g and f1 are the low and high halves of the first
// 64 bits, f2 the low half of the second.
struct PhfHashes {
  uint32_t g, f1, f2;
};
PhfHashes phf_hash(uint64_t key, std::string_view text);
// (d2 + f1 * d1 + f2) mod 2^32 mod len
uint32_t phf_index(const PhfHashes& h, std::span<const std::pair<uint32_t, uint32_t>> disps,
                   size_t len);

template <class V>
struct PhfMap {
  uint64_t key = 0;
  std::span<const std::pair<uint32_t, uint32_t>> disps;
  std::span<const std::pair<std::string_view, V>> entries;

  const V* get(std::string_view k) const {
    if (entries.empty() || disps.empty()) return nullptr;
    const auto& e = entries[phf_index(phf_hash(key, k), disps, entries.size())];
    return e.first == k ? &e.second : nullptr;
  }
};

using Bytes = std::span<const uint8_t>;

struct AssetTable {
  PhfMap<Bytes> files;
  std::span<const PolicyHash> global_hashes;
  PhfMap<std::span<const PolicyHash>> page_hashes;

  // Decompressed into a fresh buffer; absent for a missing key or bytes that do not decompress.
  std::optional<std::vector<uint8_t>> get_asset(std::string_view key) const;
  // The entries in table order, bytes still compressed.
  std::vector<std::pair<std::string_view, Bytes>> iter_assets() const;
  // The page's own hashes, then the global ones.
  std::vector<PolicyHash> page_policy_hashes(std::string_view page_key) const;
};

// The descriptor of the embedded files (generated at build time).
const AssetTable& embedded_assets();

// A served file: the asset key that was found and its bytes (".html" text made valid UTF-8).
struct ServedAsset {
  std::string key;
  std::vector<uint8_t> bytes;
};
// The shell's serving rules for a requested path: drop a trailing "/", decode percent escapes,
// "" is "index.html", lead with "/", then try key, key + ".html", key + "/index.html", and last
// "index.html" itself. Absent when none is found (the asset-not-found error).
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

// The 32 x 32 RGBA window icon.
struct DefaultWindowIcon {
  uint32_t width = 32, height = 32;
  std::span<const uint8_t> rgba;  // 4,096 bytes, rows from the top
};
DefaultWindowIcon default_window_icon();

}  // namespace tessarine::manifest
