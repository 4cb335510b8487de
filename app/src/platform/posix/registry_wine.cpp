// The registry of a Linux user who plays through Wine: the text files of the Wine prefix.
// system.reg holds HKEY_LOCAL_MACHINE, user.reg HKEY_CURRENT_USER. A file looks like
//   [Software\\Wow6432Node\\Blizzard Entertainment\\World of Warcraft] 1700000000
//   #time=1da0c0ffee
//   "InstallPath"="C:\\Program Files (x86)\\World of Warcraft\\"
//   "Paths"=hex(7):43,00,3a,00,00,00,<backslash, line break, indentation>00,00
// Key and value names match without regard to case, as in the registry. Anything the reader does
// not understand is skipped; the files are read afresh on every open.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "platform/posix/wine_prefix.h"
#include "platform/registry.h"

namespace tessarine::platform {

std::optional<Path> wine_prefix() {
  if (const char* p = std::getenv("WINEPREFIX"); p != nullptr && *p != '\0') return Path(p);
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
      return std::nullopt;
    }
    home = found->pw_dir;
  }
  return path_join(Path(home), ".wine");
}

namespace {

constexpr char16_t kReplacement = 0xFFFD;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char16_t fold(char16_t u) {
  return (u >= 'a' && u <= 'z') ? static_cast<char16_t>(u - 32) : u;
}

// Reads the text of a name or a string value one UTF-16 unit at a time, undoing the file's
// escapes (\\ \" \n \t \0 \x41 ...). Raw bytes are UTF-8. Stops before `end` (unescaped) or at
// the end of the line.
class EscapedText {
 public:
  EscapedText(std::string_view s, size_t pos, char end, bool escapes = true)
      : s_(s), i_(pos), end_(end), escapes_(escapes) {}

  // False at the closing character (consumed: closed() is then true) or at the end of the line.
  bool next(char16_t& out) {
    if (pending_ != 0) {
      out = pending_;
      pending_ = 0;
      return true;
    }
    if (i_ >= s_.size() || s_[i_] == '\n' || s_[i_] == '\r') return false;
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == static_cast<unsigned char>(end_)) {
      ++i_;
      closed_ = true;
      return false;
    }
    if (c == '\\' && escapes_) {
      ++i_;
      out = escape();
      return true;
    }
    if (c < 0x80) {
      ++i_;
      out = c;
      return true;
    }
    char32_t cp = utf8();
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out = static_cast<char16_t>(0xD800 + (cp >> 10));
      pending_ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out = static_cast<char16_t>(cp);
    }
    return true;
  }
  bool closed() const { return closed_; }
  size_t pos() const { return i_; }

 private:
  char16_t escape() {
    if (i_ >= s_.size() || s_[i_] == '\n' || s_[i_] == '\r') return '\\';
    const char c = s_[i_++];
    switch (c) {
      case 'a':
        return 7;
      case 'b':
        return 8;
      case 't':
        return 9;
      case 'n':
        return 10;
      case 'v':
        return 11;
      case 'f':
        return 12;
      case 'r':
        return 13;
      case 'e':
        return 27;
      case 'x': {
        unsigned v = 0;
        int digits = 0;
        while (digits < 4 && i_ < s_.size() && hex_value(s_[i_]) >= 0) {
          v = v * 16 + static_cast<unsigned>(hex_value(s_[i_++]));
          ++digits;
        }
        return digits == 0 ? u'x' : static_cast<char16_t>(v);
      }
      default:
        if (c >= '0' && c <= '7') {
          unsigned v = static_cast<unsigned>(c - '0');
          for (int d = 1; d < 3 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++d) {
            v = v * 8 + static_cast<unsigned>(s_[i_++] - '0');
          }
          return static_cast<char16_t>(v);
        }
        return static_cast<unsigned char>(c);  // \\ \" \[ \] and the like
    }
  }

  // One UTF-8 sequence; U+FFFD for a bad one, consuming at least one byte.
  char32_t utf8() {
    const auto b = static_cast<unsigned char>(s_[i_]);
    int need = 0;
    char32_t cp = 0, min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07, min = 0x10000;
    } else {
      ++i_;
      return kReplacement;
    }
    size_t j = i_ + 1;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= s_.size() || (static_cast<unsigned char>(s_[j]) & 0xC0) != 0x80) {
        i_ = j;
        return kReplacement;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(s_[j]) & 0x3F);
    }
    i_ = j;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
  }

  std::string_view s_;
  size_t i_;
  char end_;
  bool escapes_;
  char16_t pending_ = 0;
  bool closed_ = false;
};

// Our own names (keys, values) as UTF-16, read as plain text.
std::u16string utf16_of(std::string_view utf8) {
  std::u16string out;
  EscapedText t(utf8, 0, '\0', false);
  char16_t u;
  while (t.next(u)) out.push_back(u);
  return out;
}

// Compares the escaped text at `pos` up to `end` with `wanted`, ignoring ASCII case. On a match
// `pos` moves past the closing character. On a mismatch `looked_at` (when given) is how many bytes
// from `pos` the answer depended on.
bool escaped_equals(std::string_view s, size_t& pos, char end, std::u16string_view wanted,
                    size_t* looked_at = nullptr) {
  const auto mismatch = [&](size_t after) {
    if (looked_at != nullptr) *looked_at = after - pos;
    return false;
  };
  size_t i = pos, k = 0;
  // Plain ASCII stands for itself: most names differ from the wanted one within a few of those.
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t width = 1;
    if (c == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
      width = 2;  // the separator between key names
    } else if (c >= 0x80 || c == '\\' || c == static_cast<unsigned char>(end) || c == '\n' ||
               c == '\r') {
      break;
    }
    if (k >= wanted.size() || fold(c) != fold(wanted[k])) return mismatch(i + 2);
    i += width;
    ++k;
  }
  EscapedText t(s, i, end);
  char16_t u;
  while (t.next(u)) {
    if (k >= wanted.size() || fold(u) != fold(wanted[k])) return mismatch(t.pos() + 1);
    ++k;
  }
  // The reader looks one byte past where it stops, at most.
  if (!t.closed() || k != wanted.size()) return mismatch(t.pos() + 1);
  pos = t.pos();
  return true;
}

std::optional<std::u16string> read_quoted(std::string_view s, size_t& pos) {
  if (pos >= s.size() || s[pos] != '"') return std::nullopt;
  EscapedText t(s, pos + 1, '"');
  std::u16string out;
  char16_t u;
  while (t.next(u)) out.push_back(u);
  if (!t.closed()) return std::nullopt;
  pos = t.pos();
  return out;
}

void append_utf16le(std::vector<uint8_t>& out, std::u16string_view units) {
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
}

bool starts_with_at(std::string_view s, size_t pos, std::string_view prefix) {
  return s.size() - pos >= prefix.size() && s.substr(pos, prefix.size()) == prefix;
}

// Comma-separated byte pairs, continued over lines by a trailing backslash.
std::optional<std::vector<uint8_t>> read_hex_bytes(std::string_view s, size_t pos) {
  std::vector<uint8_t> out;
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == ' ' || c == '\t' || c == ',') {
      ++pos;
    } else if (c == '\\') {
      // A line break follows; the value goes on after the next line's indentation.
      ++pos;
      while (pos < s.size() && (s[pos] == '\r' || s[pos] == ' ' || s[pos] == '\t')) ++pos;
      if (pos >= s.size() || s[pos] != '\n') return std::nullopt;
      ++pos;
    } else if (c == '\r' || c == '\n') {
      break;
    } else {
      if (pos + 1 >= s.size()) return std::nullopt;
      const int hi = hex_value(s[pos]), lo = hex_value(s[pos + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<uint8_t>(hi * 16 + lo));
      pos += 2;
    }
  }
  return out;
}

// "(2):" after str or hex: the type number (decimal for str, hexadecimal for hex).
std::optional<uint32_t> read_type_number(std::string_view s, size_t& pos, int base) {
  if (pos >= s.size() || s[pos] != '(') return std::nullopt;
  ++pos;
  uint64_t v = 0;
  int digits = 0;
  for (; pos < s.size(); ++pos) {
    const int d = hex_value(s[pos]);
    if (d < 0 || d >= base) break;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;
    ++digits;
  }
  if (digits == 0 || !starts_with_at(s, pos, "):")) return std::nullopt;
  pos += 2;
  return static_cast<uint32_t>(v);
}

std::optional<RegRawValue> read_value(std::string_view s, size_t pos) {
  if (pos >= s.size()) return std::nullopt;
  auto string_value = [&](uint32_t type) -> std::optional<RegRawValue> {
    auto text = read_quoted(s, pos);
    if (!text) return std::nullopt;
    RegRawValue v{static_cast<RegType>(type), {}};
    append_utf16le(v.data, *text);
    append_utf16le(v.data, std::u16string_view(u"\0", 1));  // stored with its terminator
    return v;
  };
  if (s[pos] == '"') return string_value(static_cast<uint32_t>(RegType::String));
  if (starts_with_at(s, pos, "str")) {
    pos += 3;
    auto type = read_type_number(s, pos, 10);
    if (!type) return std::nullopt;
    return string_value(*type);
  }
  if (starts_with_at(s, pos, "hex")) {
    pos += 3;
    uint32_t type = static_cast<uint32_t>(RegType::Binary);
    if (pos < s.size() && s[pos] == '(') {
      auto t = read_type_number(s, pos, 16);
      if (!t) return std::nullopt;
      type = *t;
    } else if (pos < s.size() && s[pos] == ':') {
      ++pos;
    } else {
      return std::nullopt;
    }
    auto bytes = read_hex_bytes(s, pos);
    if (!bytes) return std::nullopt;
    return RegRawValue{static_cast<RegType>(type), std::move(*bytes)};
  }
  if (starts_with_at(s, pos, "dword:")) {
    pos += 6;
    uint32_t v = 0;
    int digits = 0;
    for (; digits < 8 && pos < s.size() && hex_value(s[pos]) >= 0; ++pos, ++digits) {
      v = v * 16 + static_cast<uint32_t>(hex_value(s[pos]));
    }
    if (digits != 8) return std::nullopt;
    return RegRawValue{RegType::Dword,
                       {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)}};
  }
  return std::nullopt;
}

// The whole file, read into a buffer that is not cleared first: a prefix's system.reg runs to
// megabytes and a key is a few lines. Read, not mapped: Wine may rewrite the file meanwhile.
class FileText {
 public:
  explicit FileText(const Path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      size_t cap = static_cast<size_t>(st.st_size) + 1;
      data_.reset(new char[cap]);
      ok_ = true;
      for (;;) {
        if (size_ == cap) {  // grew since fstat
          std::unique_ptr<char[]> bigger(new char[cap * 2]);
          std::memcpy(bigger.get(), data_.get(), size_);
          data_ = std::move(bigger);
          cap *= 2;
        }
        const ssize_t n = ::read(fd, data_.get() + size_, cap - size_);
        if (n == 0) break;
        if (n < 0) {
          if (errno == EINTR) continue;
          ok_ = false;
          break;
        }
        size_ += static_cast<size_t>(n);
      }
    }
    ::close(fd);
  }
  bool ok() const { return ok_; }
  std::string_view text() const { return std::string_view(data_.get(), size_); }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  bool ok_ = false;
};

class WineKey : public RegKey {
 public:
  explicit WineKey(std::string body) : body_(std::move(body)) {}

  // Every line is read, as Wine loads them: a value set again further down stands over the first.
  std::optional<RegRawValue> reg_get_raw_value(std::string_view name) const override {
    const std::u16string wanted = utf16_of(name);
    const std::string_view s = body_;
    std::optional<RegRawValue> found;
    for (size_t line = 0; line < s.size();) {
      size_t pos = line;
      bool match = false;
      if (s[pos] == '@') {
        match = wanted.empty();
        ++pos;
      } else if (s[pos] == '"') {
        ++pos;
        match = escaped_equals(s, pos, '"', wanted);
      }
      if (match && pos < s.size() && s[pos] == '=') {
        if (auto value = read_value(s, pos + 1)) found = std::move(value);
      }
      const size_t nl = s.find('\n', line);
      if (nl == std::string_view::npos) break;
      line = nl + 1;
    }
    return found;
  }

  // A later copy of the key's header in the file: its lines go after those already held.
  void add_lines(std::string_view lines) {
    if (!body_.empty() && body_.back() != '\n') body_ += '\n';
    body_ += lines;
  }

 private:
  std::string body_;  // the lines after the key's headers, copy after copy
};

}  // namespace

std::vector<std::unique_ptr<RegKey>> reg_open_keys(RegRoot root,
                                                   std::span<const std::string_view> subkeys) {
  std::vector<std::unique_ptr<RegKey>> keys(subkeys.size());
  const auto prefix = wine_prefix();
  if (!prefix) return keys;
  const auto file = path_join(*prefix, root == RegRoot::LocalMachine ? "system.reg" : "user.reg");
  const FileText contents(file);
  if (!contents.ok()) return keys;
  const std::string_view s = contents.text();
  std::vector<std::u16string> wanted;
  for (const auto subkey : subkeys) wanted.push_back(utf16_of(subkey));
  // Wine writes the keys sorted, so a header mostly begins as the one before it did. Where it
  // does for every byte the last comparisons looked at, it fails them all the same way.
  size_t last = std::string_view::npos, looked = 0;
  // Headers are the lines that start with '['; jump from bracket to bracket. A file may hold a
  // key more than once: Wine loads every copy, so the whole file is read.
  for (size_t at = s.find('['); at != std::string_view::npos; at = s.find('[', at + 1)) {
    if (at > 0 && s[at - 1] != '\n') continue;
    if (last != std::string_view::npos && looked > 0 && s.size() - (at + 1) >= looked &&
        s.compare(at + 1, looked, s, last + 1, looked) == 0) {
      last = at;
      continue;
    }
    last = at;
    looked = 0;
    bool matched = false;
    for (size_t k = 0; k < wanted.size(); ++k) {
      size_t pos = at + 1, needed = 0;
      if (!escaped_equals(s, pos, ']', wanted[k], &needed)) {
        looked = std::max(looked, needed);
        continue;
      }
      matched = true;
      // The key's lines run to the next header.
      const size_t start = s.find('\n', pos);
      std::string_view lines;
      if (start != std::string_view::npos) {
        const size_t next = s.find("\n[", start);
        const size_t stop = next == std::string_view::npos ? s.size() : next + 1;
        lines = s.substr(start + 1, stop - start - 1);
      }
      if (!keys[k]) keys[k] = std::make_unique<WineKey>(std::string());
      static_cast<WineKey&>(*keys[k]).add_lines(lines);
    }
    // The next header may be this one again.
    if (matched) looked = 0;
  }
  return keys;
}

std::unique_ptr<RegKey> reg_open_key(RegRoot root, std::string_view subkey) {
  return std::move(reg_open_keys(root, std::span(&subkey, 1)).front());
}

}  // namespace tessarine::platform
