#pragma once
// Semantic Versioning 2.0.0: parsing, precedence and the text form.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tessarine::manifest {

struct SemanticVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // "major.minor.patch", then "-pre" and "+build" when present.
  std::string to_string() const;

  // Field-by-field equality (build metadata included); use semver_compare for precedence.
  bool operator==(const SemanticVersion&) const = default;
};

// The whole text must be one version: no leading "v", no surrounding space.
// The error is a one-line description of what is wrong and where.
Result<SemanticVersion> parse_semver(std::string_view text);

// <0, 0 or >0 by precedence; build metadata is ignored.
int semver_compare(const SemanticVersion& a, const SemanticVersion& b);

// The debug form of a parse error, as a failed unwrap reports it: Error("...").
std::string semver_error_debug(std::string_view error);

}  // namespace tessarine::manifest
