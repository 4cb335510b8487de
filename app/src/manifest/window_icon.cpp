// The default icon of the application's windows: constant pixels drawn by scripts/make-icons.py.
#include "manifest/asset_table.h"

namespace tessarine::manifest {
namespace {

constexpr uint8_t kWindowIconRgba[] = {
#include "manifest/window_icon_pixels.inc"
};
static_assert(sizeof kWindowIconRgba == 32 * 32 * 4);

}  // namespace

DefaultWindowIcon default_window_icon() {
  return {32, 32, kWindowIconRgba};
}

}  // namespace tessarine::manifest
