// Turning a requested path into an asset key and the served bytes.
#include "common/percent_decode.h"
#include "common/utf8.h"
#include "manifest/asset_table.h"

namespace tessarine::manifest {
namespace {}  // namespace

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
  // Only one trailing '/' is removed, and this happens before decoding. "docs/" therefore tries
  // "/docs", "/docs.html", "/docs/index.html" and then "/index.html".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = percent_decode(path);
  if (key.empty()) key = "index.html";
  if (!key.starts_with('/')) key.insert(0, 1, '/');

  const std::string tries[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& k : tries) {
    auto bytes = table.get_asset(k);
    if (!bytes) continue;
    // Only keys ending in ".html" go through the lossy UTF-8 pass; other bytes are served as they
    // decompressed. The key returned is the one that was found, possibly the "/index.html"
    // fallback.
    if (k.ends_with(".html")) {
      const std::string text = string_from_utf8_lossy(std::span<const uint8_t>(*bytes));
      bytes->assign(text.begin(), text.end());
    }
    return ServedAsset{k, std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace tessarine::manifest
