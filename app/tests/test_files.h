#pragma once
// A whole file's bytes as a text, for tests that compare what was written, served or shipped.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tessarine::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tessarine::testing
