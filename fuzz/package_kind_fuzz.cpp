// The downloaded package's kind and the ZIP reader's entry names.
#include <span>

#include "fuzz_support.h"
#include "shell/updater/package_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessarine::shell;
  const std::span<const uint8_t> bytes(data, size);
  auto names = zip_entry_names(bytes);
  if (names) {
    size_t total = 0;
    // Each name is counted with 46 bytes beside its own length, so names "a" and "bc" need at
    // least 1 + 46 + 2 + 46 = 95 input bytes; a list longer than the input could hold fails.
    for (const auto& n : *names) total += n.size() + 46;  // each entry's header holds its name
    FUZZ_CHECK(total <= size);
  } else {
    // A failed listing must still carry a message with this prefix.
    FUZZ_CHECK(names.error().display().starts_with("invalid zip archive: "));
  }
  auto info = detect_package_kind(bytes);
  if (!info) return 0;
  // The head is at most 8 bytes, and shorter for a shorter input, so the 8-byte comparison for
  // WindowsInstaller fails on any input under 8 bytes.
  const std::string_view head = fuzz::as_text(data, size < 8 ? size : 8);
  switch (info->kind) {
    case PackageKind::SetupProgram:
      FUZZ_CHECK(head.starts_with("MZ"));
      break;
    case PackageKind::WindowsInstaller:
      FUZZ_CHECK(head == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
      break;
    case PackageKind::Executable:
      FUZZ_CHECK(
          head.starts_with("\x7F"
                           "ELF"));
      break;
    case PackageKind::Zip: {
      // A Zip result needs a listing that succeeded and both the chosen entry and its kind set.
      FUZZ_CHECK(head.starts_with("PK\x03\x04") && names.ok() && info->zip_entry &&
                 info->zip_entry_kind);
      bool listed = false;
      // The chosen entry must be one of the names zip_entry_names gave for the same bytes.
      for (const auto& n : *names) listed = listed || n == *info->zip_entry;
      FUZZ_CHECK(listed);
      break;
    }
  }
  return 0;
}
