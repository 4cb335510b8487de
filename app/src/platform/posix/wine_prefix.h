#pragma once
// Where the Wine prefix of this user lies, for the layers that read it.
#include <optional>

#include "platform/paths.h"

namespace tessarine::platform {

// $WINEPREFIX, else ~/.wine; none without a home folder.
std::optional<Path> wine_prefix();

}  // namespace tessarine::platform
