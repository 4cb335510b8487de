// The updater's pure parts: settings reading, the Content-Length rule, package kinds and the
// update manifest's reading.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "shell/updater/package_kind.h"
#include "shell/updater/release_manifest.h"
#include "shell/updater/settings.h"
#include "shell/updater/updater.h"

namespace tessarine::shell {
namespace {

using nlohmann::json;
using platform::parse_content_length;

// Expected display text for any endpoint whose scheme is not https, shared so that both refusal
// cases compare against the same message.
const char* kSecureRefused =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Each case gives a settings object and either the exact error text or every field the read must
// produce. The cases cover both the camelCase and the kebab-case key spellings.
TEST(UpdaterSettings, ReadsKeysAliasesAndDefaults) {
  // Fields a case leaves out keep these defaults: no endpoints, no windows section, no installer
  // arguments and all three dangerous switches off. So each case only spells out what differs.
  struct Case {
    const char* name;
    json input;
    std::string error;  // empty: read succeeds
    std::vector<std::string> endpoints = {};
    // nullopt means the read must produce no windows section at all. A value means the section
    // exists with that install mode.
    std::optional<WindowsInstallMode> mode = std::nullopt;
    std::vector<std::string> args = {};
    bool insecure = false, certs = false, hostnames = false;
  };
  // A windows object with no installMode still yields Passive ("unknown keys ignored"), while a
  // missing windows key yields none. An upper-case "HTTPS" scheme passes the secure check, and
  // every endpoint is checked, not just the first.
  const std::vector<Case> cases = {
      {"shipped form",
       {{"endpoints", {"https://u.example/download/tessarine/update.json"}},
        {"pubkey", "KEY"},
        {"windows", {{"installMode", "passive"}}}},
       "",
       {"https://u.example/download/tessarine/update.json"},
       WindowsInstallMode::Passive},
      {"absent endpoints read as none", {{"pubkey", "KEY"}}, ""},
      {"missing pubkey",
       {{"endpoints", json::array()}},
       "invalid updater settings: missing field `pubkey`"},
      {"unknown keys ignored",
       {{"pubkey", "KEY"}, {"colour", "blue"}, {"windows", {{"x", 1}}}},
       "",
       {},
       WindowsInstallMode::Passive},
      {"basicUi",
       {{"pubkey", "KEY"}, {"windows", {{"installMode", "basicUi"}}}},
       "",
       {},
       WindowsInstallMode::BasicUi},
      {"kebab install-mode and installer-args",
       {{"pubkey", "KEY"},
        {"windows", {{"install-mode", "quiet"}, {"installer-args", {"/S", "/D=x"}}}}},
       "",
       {},
       WindowsInstallMode::Quiet,
       {"/S", "/D=x"}},
      {"camel installerArgs",
       {{"pubkey", "KEY"}, {"windows", {{"installerArgs", {"/NCRC"}}}}},
       "",
       {},
       WindowsInstallMode::Passive,
       {"/NCRC"}},
      {"unknown install mode",
       {{"pubkey", "KEY"}, {"windows", {{"installMode", "silent"}}}},
       "invalid updater settings: unknown `installMode` \"silent\", expected one of `basicUi`, "
       "`quiet`, `passive`"},
      {"http endpoint refused",
       {{"pubkey", "KEY"}, {"endpoints", {"http://127.0.0.1/u.json"}}},
       kSecureRefused},
      {"second endpoint checked too",
       {{"pubkey", "KEY"}, {"endpoints", {"https://a.example/u.json", "ftp://b.example/u.json"}}},
       kSecureRefused},
      {"http allowed with the switch",
       {{"pubkey", "KEY"},
        {"endpoints", {"http://127.0.0.1/u.json"}},
        {"dangerousInsecureTransportProtocol", true}},
       "",
       {"http://127.0.0.1/u.json"},
       std::nullopt,
       {},
       true},
      {"kebab switches",
       {{"pubkey", "KEY"},
        {"endpoints", {"http://127.0.0.1/u.json"}},
        {"dangerous-insecure-transport-protocol", true},
        {"dangerous-accept-invalid-certs", true},
        {"dangerous-accept-invalid-hostnames", true}},
       "",
       {"http://127.0.0.1/u.json"},
       std::nullopt,
       {},
       true,
       true,
       true},
      {"upper-case HTTPS is https",
       {{"pubkey", "KEY"}, {"endpoints", {"HTTPS://a.example/u.json"}}},
       "",
       {"HTTPS://a.example/u.json"}},
      {"not an object", json::array(), "invalid updater settings: expected an object"},
      {"endpoints not texts",
       {{"pubkey", "KEY"}, {"endpoints", {1}}},
       "invalid updater settings: `endpoints` must hold only texts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = read_updater_settings(c.input);
    // A non-empty error means the read must fail with exactly that text, and none of the field
    // checks run for that case.
    if (!c.error.empty()) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().display(), c.error);
      continue;
    }
    // Streaming the error's display text makes an unexpected failure show its reason.
    ASSERT_TRUE(s.ok()) << s.error().display();
    // Every successful case uses the pubkey "KEY", so it is not part of the table.
    EXPECT_EQ(s->pubkey, "KEY");
    EXPECT_EQ(s->endpoints, c.endpoints);
    // Presence must agree first. Install mode and arguments are compared only when both sides have
    // a windows section.
    EXPECT_EQ(s->windows.has_value(), c.mode.has_value());
    if (s->windows && c.mode) {
      EXPECT_EQ(s->windows->install_mode, *c.mode);
      EXPECT_EQ(s->windows->installer_args, c.args);
    }
    EXPECT_EQ(s->dangerous_insecure_transport_protocol, c.insecure);
    EXPECT_EQ(s->dangerous_accept_invalid_certs, c.certs);
    EXPECT_EQ(s->dangerous_accept_invalid_hostnames, c.hostnames);
  }
}

// The plugin's executable_path takes the place of the running program's path. updater_builder_new
// accepts both broken setups below; only updater_build refuses them.
TEST(UpdaterBuild, NeedsEndpointsAndTheExecutablesFolder) {
  UpdaterPlugin plugin;
  plugin.executable_path = "/opt/tessarine/tessarine";
  // No endpoints is a valid settings object (see "absent endpoints read as none"), so this must
  // succeed and the failure must come from the build step.
  auto none = updater_builder_new({{"pubkey", "KEY"}}, "0.4.0", &plugin);
  ASSERT_TRUE(none.ok());
  auto built = updater_build(std::move(*none));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().display(), "Updater does not have any endpoints set.");

  // A bare file name has an empty parent path, so no extract folder can be derived from it.
  plugin.executable_path = "tessarine";  // no folder to put a package in
  auto b = updater_builder_new({{"pubkey", "KEY"}, {"endpoints", {"https://a.example/u.json"}}},
                               "0.4.0", &plugin);
  ASSERT_TRUE(b.ok());
  auto no_folder = updater_build(std::move(*b));
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().display(), "Failed to determine updater package extract path.");

  // Without a seam the running program's own path is used.
  auto real = updater_builder_new({{"pubkey", "KEY"}, {"endpoints", {"https://a.example/u.json"}}},
                                  "0.4.0", nullptr);
  ASSERT_TRUE(real.ok());
  auto u = updater_build(std::move(*real));
  ASSERT_TRUE(u.ok()) << u.error().display();
  // With nullptr the test binary's own path is used, and the package is extracted into the folder
  // that holds it.
  EXPECT_EQ(u->executable.filename(), "test_updater");
  EXPECT_EQ(u->extract_path, u->executable.parent_path());
}

// The accepted form is one optional '+' followed by ASCII digits only, with no spaces, '-', hex,
// exponent or non-ASCII digits. Values above UINT64_MAX give nullopt, e.g. 18446744073709551615
// reads but 18446744073709551616 overflows.
TEST(UpdaterContentLength, ReadsOnlyPlainUnsignedDecimals) {
  struct Case {
    std::string value;
    // nullopt means the header value must be refused. Leading zeros are allowed, so "0012" reads
    // as 12.
    std::optional<uint64_t> total;
  };
  const std::vector<Case> cases = {
      {"10", 10},
      {"0", 0},
      {"+123", 123},
      {"0012", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {" 12", std::nullopt},
      {"1 2", std::nullopt},
      {"12\t", std::nullopt},
      {"-5", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"1e3", std::nullopt},
      {std::string("1\x7f"), std::nullopt},
      {"\xc2\xb9", std::nullopt},  // a superscript one is not a digit
  };
  for (const auto& c : cases) {
    // Quoting the value in the trace makes the whitespace cases visible in a failure message.
    SCOPED_TRACE("value \"" + c.value + "\"");
    EXPECT_EQ(parse_content_length(c.value), c.total);
  }
}

// A missing fixture records a non-fatal failure naming the file, so the table goes on and the case
// fails on its contents.
std::vector<uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(std::string(UPDATER_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  // istreambuf_iterator copies every byte unformatted, including NULs and whitespace.
  return {std::istreambuf_iterator<char>(in), {}};
}

// Example: bytes({1, 2}) is 66 bytes, namely 1, 2 and 64 zeros. The padding gives detection enough
// input, so a case fails only on its prefix; pad 0 keeps just the prefix.
std::vector<uint8_t> bytes(std::initializer_list<int> b, size_t pad = 64) {
  std::vector<uint8_t> out(b.begin(), b.end());
  out.resize(out.size() + pad, 0);
  return out;
}

// detect_package_kind chooses a kind from the leading bytes. For a zip it also reads the central
// directory and reports the installer entry it found in zip_entry.
TEST(UpdaterPackageKind, ToldByTheFirstBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> package;
    std::string error;
    PackageKind kind = PackageKind::Executable;
    // Empty means zip_entry must be absent or empty, because the check below uses value_or("").
    std::string entry = {};
  };
  const std::vector<Case> cases = {
      {"setup program", bytes({'M', 'Z'}), "", PackageKind::SetupProgram},
      {"windows installer", bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), "",
       PackageKind::WindowsInstaller},
      {"elf", bytes({0x7f, 'E', 'L', 'F', 2, 1, 1}), "", PackageKind::Executable},
      {"zip with a setup program", read_fixture("setup-in-zip.zip"), "", PackageKind::Zip,
       "Tessarine_0.5.0_x64-setup.EXE"},
      {"zip with an msi and a comment", read_fixture("msi-in-zip.zip"), "", PackageKind::Zip,
       "bin/Tessarine_0.5.0_x64_en-US.msi"},
      {"zip without installer", read_fixture("no-installer.zip"),
       "binary for the current target not found in the archive"},
      {"zip cut short", bytes({'P', 'K', 3, 4}, 40),
       "invalid zip archive: no end of central directory"},
      {"text", bytes({'#', '!', '/', 'b'}), "invalid updater binary format"},
      {"empty", {}, "invalid updater binary format"},
      {"half an msi signature", bytes({0xD0, 0xCF, 0x11, 0xE0}, 0),
       "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = detect_package_kind(c.package);
    if (!c.error.empty()) {
      ASSERT_FALSE(info.ok());
      EXPECT_EQ(info.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(info.ok()) << info.error().display();
    EXPECT_EQ(info->kind, c.kind);
    // Entry names come back as stored, keeping case ("EXE") and a folder prefix ("bin/").
    EXPECT_EQ(info->zip_entry.value_or(""), c.entry);
  }
}

// Names are listed in central-directory order. The folder entry is kept with its trailing slash.
TEST(UpdaterPackageKind, ZipCentralDirectoryNames) {
  auto names = zip_entry_names(read_fixture("msi-in-zip.zip"));
  ASSERT_TRUE(names.ok()) << names.error().display();
  EXPECT_EQ(*names, (std::vector<std::string>{"bin/", "bin/Tessarine_0.5.0_x64_en-US.msi"}));

  // A directory that claims more entries than it holds is refused, not read past its end.
  auto broken = read_fixture("setup-in-zip.zip");
  // This assumes the fixture's end-of-central-directory record has no comment, so it is the
  // minimal 22 bytes at the file's end. Offset 10 in that record is the total entry count.
  const size_t eocd = broken.size() - 22;
  // Only the count's low byte is written. Nine claimed entries is more than the directory holds,
  // so the reader must stop at a broken entry rather than read past the end.
  broken[eocd + 10] = 9;
  auto refused = zip_entry_names(broken);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "invalid zip archive: broken central directory entry");
}

// A leading "v" is dropped from the version and the pre-release part is kept. release_platform
// returns ok with nullopt for a platform key that is absent, and an error for an entry that is
// present but malformed.
TEST(UpdaterReleaseManifest, ReadsVersionNotesAndPlatforms) {
  auto r = parse_remote_release(json::parse(R"({"version":"v1.2.3-rc.1","notes":"New things",
      "pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"url":"https://x/p","signature":"c2ln"}}})"));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->version.to_string(), "1.2.3-rc.1");
  EXPECT_EQ(r->notes, "New things");
  EXPECT_EQ(r->pub_date, "2026-12-01T10:00:00Z");
  auto p = release_platform(*r, "linux-x86_64");
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p->has_value());
  EXPECT_EQ((*p)->url, "https://x/p");
  EXPECT_EQ((*p)->signature, "c2ln");
  auto absent = release_platform(*r, "linux-x86_64-elf");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  struct Bad {
    const char* doc;
    const char* error;
  };
  const Bad bad[] = {
      {R"({"platforms":{}})", "invalid update manifest: missing field `version`"},
      {R"({"version":3,"platforms":{}})",
       "invalid update manifest: invalid type for `version`, expected a string"},
      {R"({"version":"1.0.0"})", "invalid update manifest: missing field `platforms`"},
      {R"({"version":"1.0.0","notes":5,"platforms":{}})",
       "invalid update manifest: invalid type for `notes`, expected a string"},
      {R"([1])", "invalid update manifest: expected an object"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.doc);
    auto e = parse_remote_release(json::parse(b.doc));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().display(), b.error);
  }
  // A two-part version is refused. Only the message prefix is compared, since the rest comes from
  // the version parser.
  auto not_semver = parse_remote_release(json::parse(R"({"version":"1.0","platforms":{}})"));
  ASSERT_FALSE(not_semver.ok());
  // rfind with position 0 can only match at the start, so == 0 is a starts-with test.
  EXPECT_EQ(not_semver.error().display().rfind("invalid update manifest: `version` ", 0), 0u);

  // Platform entries are checked only when looked up: the manifest parses without a url, and the
  // lookup reports the missing field.
  auto no_url = parse_remote_release(
      json::parse(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"x"}}})"));
  ASSERT_TRUE(no_url.ok());
  auto p2 = release_platform(*no_url, "linux-x86_64");
  ASSERT_FALSE(p2.ok());
  EXPECT_EQ(p2.error().display(), "invalid update manifest: missing field `url`");
}

// The parse must not fail on 200000 levels of nesting under an unrelated platform key. The wanted
// platform still reads, and the nested value is only rejected, as not an object, when it is itself
// looked up.
TEST(UpdateManifest, DeeplyNestedEntriesAreReadWithoutCopying) {
  const int depth = 200000;
  std::string doc = R"({"version":"1.0.0","platforms":{"other":)";
  // depth opening brackets followed by as many closing ones form one valid but very deep array
  // value.
  doc += std::string(depth, '[') + std::string(depth, ']');
  doc += R"(,"linux-x86_64":{"url":"https://example.test/p","signature":"s"}}})";
  auto r = parse_remote_release(json::parse(doc));
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto p = release_platform(*r, "linux-x86_64");
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p->has_value());
  EXPECT_EQ((*p)->url, "https://example.test/p");
  auto other = release_platform(*r, "other");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().display(),
            "invalid update manifest: invalid type for platform `other`, expected an object");
}

}  // namespace
}  // namespace tessarine::shell
