#pragma once
// A throw-away Wine prefix for the targets that read one: made at start, $WINEPREFIX pointing at
// it, removed at exit.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fuzz_support.h"

namespace fuzz {

inline std::filesystem::path& wine_prefix_folder() {
  static std::filesystem::path folder;
  return folder;
}

inline std::filesystem::path make_wine_prefix(const std::string& name) {
  std::string dir = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  FUZZ_CHECK(::mkdtemp(dir.data()) != nullptr);
  wine_prefix_folder() = dir;
  ::setenv("WINEPREFIX", dir.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(wine_prefix_folder(), ec);
  });
  return dir;
}

}  // namespace fuzz
