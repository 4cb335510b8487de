// The asset table's operations: lookup, Brotli decompression, iteration and policy hashes.
#include "manifest/asset_table.h"

#include <brotli/decode.h>

#include <memory>

namespace tessarine::manifest {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// The whole stream, or absent when it is corrupt, truncated or followed by stray bytes.
std::optional<std::vector<uint8_t>> brotli_decompress(Bytes stored) {
  // Default allocators; a failed creation reports as absent, just like a bad stream.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!dec) return std::nullopt;
  std::vector<uint8_t> out;
  size_t avail_in = stored.size();
  const uint8_t* next_in = stored.data();
  // Output is drained through a 16384-byte buffer; each pass appends whatever was decoded before
  // the result is judged.
  uint8_t chunk[16384];
  for (;;) {
    size_t avail_out = sizeof chunk;
    uint8_t* next_out = chunk;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in,
                                                                &avail_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Input left over after the stream's end counts as corrupt, not as ignored padding.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    // NEEDS_MORE_INPUT lands here too: all input was given at once, so it means a truncated
    // stream.
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> AssetTable::get_asset(std::string_view key) const {
  const Bytes* stored = files.get(key);
  if (stored == nullptr) return std::nullopt;
  return brotli_decompress(*stored);
}

std::vector<std::pair<std::string_view, Bytes>> AssetTable::iter_assets() const {
  // Entries stay compressed here; only get_asset decompresses.
  return {files.entries.begin(), files.entries.end()};
}

std::vector<PolicyHash> AssetTable::page_policy_hashes(std::string_view page_key) const {
  std::vector<PolicyHash> out;
  // Page-specific hashes come first, then the global ones; a page without its own entry gets only
  // the globals.
  if (const auto* own = page_hashes.get(page_key)) out.assign(own->begin(), own->end());
  out.insert(out.end(), global_hashes.begin(), global_hashes.end());
  return out;
}

}  // namespace tessarine::manifest
