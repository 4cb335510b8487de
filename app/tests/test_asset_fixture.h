#pragma once
// A small asset table built in the test from the embedder's own placement, so lookups and
// serving can be checked against files of the test's choosing.
#include <brotli/encode.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "embed_phf.h"
#include "manifest/asset_table.h"

namespace tessarine::testing {

inline std::string brotli(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("compression failed");
  out.resize(size);
  return out;
}

inline std::string as_string(const std::vector<uint8_t>& v) {
  return {v.begin(), v.end()};
}

struct TestFile {
  std::string key;
  std::string plain;
  bool corrupt = false;  // store bytes that are not a Brotli stream of it
};

// Owns every byte the table's spans and views point at.
struct TestTable {
  std::vector<std::string> keys, stored;
  tools::PhfLayout layout;
  std::vector<std::pair<std::string_view, manifest::Bytes>> entries;
  std::vector<manifest::PolicyHash> globals;
  manifest::AssetTable table;
};

inline std::unique_ptr<TestTable> make_table(const std::vector<TestFile>& files) {
  auto t = std::make_unique<TestTable>();
  for (const auto& f : files) {
    t->keys.push_back(f.key);
    std::string s = brotli(f.plain);
    if (f.corrupt) s.resize(s.size() / 2);  // truncated: never a whole stream
    t->stored.push_back(std::move(s));
  }
  t->layout = tools::generate_phf(t->keys);
  for (size_t slot : t->layout.slots) {
    const std::string& s = t->stored[slot];
    t->entries.emplace_back(t->keys[slot],
                            manifest::Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
  t->table.files = {t->layout.key, t->layout.disps, t->entries};
  return t;
}

}  // namespace tessarine::testing
