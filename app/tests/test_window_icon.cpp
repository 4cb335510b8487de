// The default window icon and the icon files the bundle settings name.
#include <gtest/gtest.h>

#include <filesystem>

#include "manifest/asset_table.h"
#include "test_files.h"

namespace fs = std::filesystem;
using tessarine::manifest::default_window_icon;
using tessarine::testing::read_file;

namespace {

// Reads four bytes at `at` as a big-endian number. Each char goes through uint8_t first, so bytes
// above 0x7f are not sign-extended. The caller must keep at + 4 within the string.
uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}
// Reads a little-endian 16-bit value, widened to 32 bits so that callers can shift a high half
// left by 16.
uint32_t le16(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8;
}

const fs::path kIcons = TESSARINE_ICONS_DIR;

}  // namespace

// 32 × 32 pixels × 4 bytes gives 4096, with alpha at (y * 32 + x) * 4 + 3. Exactly 18 pixels are
// clear, all inside the four 8×8 corner squares, including the four extreme corners, while the
// centre is opaque.
TEST(WindowIcon, Is32By32RgbaWithTransparentCornersOnly) {
  const auto icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  int transparent = 0;
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      if (icon.rgba[(y * 32 + x) * 4 + 3] != 0) continue;
      ++transparent;
      // Only the rounded corners are clear.
      const bool corner = (x < 8 || x >= 24) && (y < 8 || y >= 24);
      EXPECT_TRUE(corner) << x << "," << y;
    }
  }
  EXPECT_EQ(transparent, 18);
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(icon.rgba[(y * 32 + x) * 4 + 3], 0) << x << "," << y;
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
  // The same constant pixels every time, never a copy.
  EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data());
}

// The IHDR chunk follows the 8-byte signature and its 4-byte length. Width therefore sits at
// offset 16 and height at 20, and more than 33 bytes means the signature plus the whole IHDR chunk
// (8+4+4+13+4) are present.
TEST(IconFiles, PngsHaveTheirNamedSizes) {
  struct Case {
    const char* file;
    uint32_t size;
  } cases[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& c : cases) {
    const std::string png = read_file(kIcons / c.file);
    ASSERT_GT(png.size(), 33u) << c.file;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << c.file;
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), c.size) << c.file;
    EXPECT_EQ(be32(png, 20), c.size) << c.file;
    EXPECT_EQ(png[24], 8);  // 8 bits a channel
    EXPECT_EQ(png[25], 6);  // RGBA
  }
}

// After the 6-byte header come 16-byte directory entries, so entry i starts at 6 + 16 × i, e.g.
// the sixth at 86. A width byte of 0 stands for 256. The 32-bit data size and offset are each read
// as two 16-bit halves, and each range must lie inside the file.
TEST(IconFiles, IcoHoldsTheSixWindowsSizesAt32Bits) {
  const std::string ico = read_file(kIcons / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u);  // icon
  const uint32_t count = le16(ico, 4);
  ASSERT_EQ(count, 6u);
  ASSERT_GE(ico.size(), 6 + 16 * count);
  const uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = 6 + 16 * i;
    const uint32_t dim = uint8_t(ico[e]) == 0 ? 256 : uint8_t(ico[e]);
    EXPECT_EQ(dim, sizes[i]);
    EXPECT_EQ(le16(ico, e + 6), 32u);  // bits a pixel
    const uint32_t bytes = le16(ico, e + 8) | le16(ico, e + 10) << 16;
    const uint32_t offset = le16(ico, e + 12) | le16(ico, e + 14) << 16;
    EXPECT_LE(size_t(offset) + bytes, ico.size());
  }
}

// The header holds the type and a big-endian total length equal to the file size. Each entry's
// length includes its own 8-byte header. Requiring at least 16 keeps the walk moving and leaves
// room for the PNG prefix, and the walk must end exactly at the file size.
TEST(IconFiles, IcnsIsAChainOfPngEntries) {
  const std::string icns = read_file(kIcons / "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size());
  size_t at = 8, entries = 0;
  while (at + 8 <= icns.size()) {
    const uint32_t len = be32(icns, at + 4);
    ASSERT_GE(len, 16u);
    ASSERT_LE(at + len, icns.size());
    EXPECT_EQ(icns.substr(at + 8, 4), "\x89PNG") << icns.substr(at, 4);
    at += len;
    ++entries;
  }
  EXPECT_EQ(at, icns.size());
  EXPECT_GE(entries, 5u);
}
