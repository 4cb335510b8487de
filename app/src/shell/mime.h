#pragma once
// The media type an asset is served with, from its key's extension.
#include <string_view>

namespace tessarine::shell {
std::string_view mime_type_for(std::string_view key);
}
