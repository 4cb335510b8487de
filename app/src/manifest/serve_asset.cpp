// Turning a requested path into an asset key and the served bytes.
#include "common/utf8.h"
#include "manifest/asset_table.h"

namespace tessarine::manifest {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = percent_decode(path);
  if (key.empty()) key = "index.html";
  if (!key.starts_with('/')) key.insert(0, 1, '/');

  const std::string tries[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& k : tries) {
    auto bytes = table.get_asset(k);
    if (!bytes) continue;
    if (k.ends_with(".html")) {
      const std::string text = string_from_utf8_lossy(std::span<const uint8_t>(*bytes));
      bytes->assign(text.begin(), text.end());
    }
    return ServedAsset{k, std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace tessarine::manifest
