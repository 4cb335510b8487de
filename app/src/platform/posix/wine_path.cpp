// Windows paths of a Linux user who plays through Wine, looked up as Windows looks them up: the
// text made full first, by the rules Windows makes a path full with before it touches the disk,
// then the drive through the prefix's dosdevices links, then each name matched exactly, else as
// Windows compares names.
#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/posix/wine_prefix.h"
#include "platform/registry.h"

namespace tessarine::platform {
namespace {

// One character of a name: a code point, or a byte that is not valid UTF-8, kept apart from
// every code point so that it equals only itself.
gunichar next_char(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  const gchar* p = s.data() + i;
  const gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(s.size() - i));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
    ++i;
    return 0x110000 + b;
  }
  i = static_cast<size_t>(g_utf8_next_char(p) - s.data());
  return c;
}

// The upper-case form Windows compares a character by. Its table maps a character only where the
// upper case maps back to it (so ß, ı, ſ and titlecase letters stay themselves) and leaves what
// lies past the Basic Multilingual Plane alone: one character for one, never a longer spelling.
gunichar windows_upper(gunichar c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c > 0xFFFF) return c;
  // Small Roman numerals and circled letters have an upper case, but no letter category, and
  // GLib maps letters only.
  if (c >= 0x2170 && c <= 0x217F) return c - 16;
  if (c >= 0x24D0 && c <= 0x24E9) return c - 26;
  const gunichar upper = g_unichar_toupper(c);
  return g_unichar_tolower(upper) == c ? upper : c;
}

bool same_name(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (windows_upper(next_char(a, i)) != windows_upper(next_char(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

// The entry of `folder` whose name Windows takes for `name`; the first the folder lists, as Wine
// takes it.
std::optional<std::string> entry_without_case(const std::string& folder, std::string_view name) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    if (same_name(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The whole path as written first (nearly always right, and one query), then component by
// component after `base`, each matched exactly first and else as Windows compares names.
// Answers the path as the disk spells it, or none when some component is missing in every case.
std::optional<std::string> find_without_case(const std::string& base, std::string_view rest,
                                             const std::string& mapped) {
  struct stat st;
  if (mapped.find('\0') != std::string::npos) return std::nullopt;
  if (::stat(mapped.c_str(), &st) == 0) return mapped;
  std::string found = base;
  for (size_t i = 0; i < rest.size();) {
    if (rest[i] == '/') {
      found += '/';
      ++i;
      continue;
    }
    const size_t end = std::min(rest.find('/', i), rest.size());
    const std::string_view name = rest.substr(i, end - i);
    const size_t folder_end = found.size();
    found += name;
    if (::stat(found.c_str(), &st) != 0) {
      found.resize(folder_end);
      const auto entry = entry_without_case(found, name);
      if (!entry) return std::nullopt;
      found += *entry;
    }
    i = end;
  }
  return found;
}

bool is_sep(char c) {
  return c == '\\' || c == '/';
}

bool is_drive(std::string_view s) {
  return s.size() == 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
         s[1] == ':';
}

// A path made full: a drive or a share, and the names below it.
struct FullPath {
  enum class Root { Drive, Share } root = Root::Drive;
  std::vector<std::string> names;  // for a share, the server and the share come first
  bool ends_with_separator = false;
  // False when a name is one no folder can have, such as a `..` that a \\?\ path holds as a name.
  bool usable = true;
};

FullPath unusable() {
  FullPath full;
  full.usable = false;
  return full;
}

std::vector<std::string_view> split(std::string_view s, bool slash_too) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\\' || (slash_too && s[i] == '/')) {
      parts.push_back(s.substr(from, i - from));
      from = i + 1;
    }
  }
  return parts;
}

// The names after the root as Windows makes them full: empty names and `.` go, `..` takes the
// name before it (never one of the first `fixed`), a name inside the path loses one dot at its
// end, and the last name every dot and space at its end.
void make_names_full(std::span<const std::string_view> parts, size_t fixed, FullPath& full) {
  full.ends_with_separator = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view name = parts[i];
    const bool last = i + 1 == parts.size();
    if (name == "..") {
      if (full.names.size() > fixed) full.names.pop_back();
      full.ends_with_separator = false;
      continue;
    }
    if (name == ".") {
      full.ends_with_separator = false;
      continue;
    }
    if (last) {
      while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    } else if (!name.empty() && name.back() == '.') {
      name.remove_suffix(1);
    }
    if (name.empty()) {
      full.ends_with_separator = last;
      continue;
    }
    // What is left is taken as a name, even where it reads as `.` or `..`.
    if (name == "." || name == "..") full.usable = false;
    full.names.emplace_back(name);
  }
}

// The full form of an absolute Windows path; none for a relative one (also `C:` alone, a path
// relative to the drive's current folder, which this layer leaves as it always has).
std::optional<FullPath> make_full(std::string_view text) {
  FullPath full;
  if (text.starts_with("\\\\?\\")) {
    // Taken as it stands: nothing is made full, and `/` is part of a name.
    const auto parts = split(text.substr(4), false);
    if (parts.size() >= 3 && parts[0].size() == 3 &&
        g_ascii_strncasecmp(parts[0].data(), "UNC", 3) == 0) {
      full.root = FullPath::Root::Share;
    } else if (is_drive(parts[0])) {
      full.names.emplace_back(parts[0]);
    } else {
      return unusable();
    }
    for (size_t i = 1; i < parts.size(); ++i) {
      const std::string_view name = parts[i];
      if (name.empty() && i + 1 == parts.size()) {
        full.ends_with_separator = true;
        break;
      }
      if (name.empty() || name == "." || name == ".." || name.find('/') != name.npos) {
        full.usable = false;
      }
      full.names.emplace_back(name);
    }
    return full;
  }
  if (text.size() >= 4 && is_sep(text[0]) && is_sep(text[1]) && text[2] == '.' && is_sep(text[3])) {
    // A device path: made full, and a `..` may take even the drive away.
    const auto parts = split(text.substr(4), true);
    make_names_full(parts, 0, full);
    if (full.names.empty() || !is_drive(full.names.front())) return unusable();
    return full;
  }
  if (text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) {
    full.root = FullPath::Root::Share;
    const auto parts = split(text.substr(2), true);
    const auto a_name = [](std::string_view n) { return !n.empty() && n != "." && n != ".."; };
    if (parts.size() < 2 || !a_name(parts[0]) || !a_name(parts[1])) return unusable();
    full.names = {std::string(parts[0]), std::string(parts[1])};
    make_names_full(std::span(parts).subspan(2), 2, full);
    if (parts.size() == 2) full.ends_with_separator = false;
    return full;
  }
  if (text.size() >= 3 && is_drive(text.substr(0, 2)) && is_sep(text[2])) {
    full.names.emplace_back(text.substr(0, 2));
    const auto parts = split(text.substr(3), true);
    make_names_full(parts, 1, full);
    if (full.names.size() == 1) full.ends_with_separator = true;
    return full;
  }
  return std::nullopt;
}

// The drive's link: Wine makes them in lower case, a link in upper case serves where it alone is.
Path drive_link(const Path& devices, char letter) {
  const char lower = static_cast<char>(letter | 0x20);
  Path link = path_join(devices, std::string{lower, ':'});
  struct stat st;
  if (::lstat(link.c_str(), &st) != 0) {
    Path other = path_join(devices, std::string{static_cast<char>(lower - 32), ':'});
    if (::lstat(other.c_str(), &st) == 0) link = other;
  }
  return link;
}

}  // namespace

Path windows_path_to_local(std::string_view text) {
  std::string base, rest;
  const auto prefix = wine_prefix();
  const auto full = prefix ? make_full(text) : std::nullopt;
  if (full) {
    if (!full->usable) return Path();  // names no folder has: nothing is there
    const Path devices = path_join(*prefix, "dosdevices");
    size_t first = 0;
    if (full->root == FullPath::Root::Drive) {
      base = drive_link(devices, full->names.front()[0]).native();
      first = 1;
    } else {
      base = path_join(devices, "unc").native();
    }
    for (size_t i = first; i < full->names.size(); ++i) rest += "/" + full->names[i];
    if (full->ends_with_separator) rest += '/';
  } else if (prefix && is_drive(text)) {
    base = drive_link(path_join(*prefix, "dosdevices"), text[0]).native();
  } else {
    rest = text;
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
  }
  std::string mapped = base + rest;
  if (auto found = find_without_case(base, rest, mapped)) return Path(std::move(*found));
  return Path(std::move(mapped));
}

Path windows_path_join(const Path& folder, std::string_view component) {
  Path joined = path_join(folder, component);
  if (fs_metadata(joined)) return joined;
  // Outside the prefix a path is the user's own Linux path, taken as written.
  const auto prefix = wine_prefix();
  if (!prefix) return joined;
  std::string_view root = prefix->native();
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  const std::string_view text = folder.native();
  if (text.size() <= root.size() || text.substr(0, root.size()) != root ||
      (text[root.size()] != '/' && root != "/")) {
    return joined;
  }
  if (auto entry = entry_without_case(folder.native(), component)) return path_join(folder, *entry);
  return joined;
}

}  // namespace tessarine::platform
