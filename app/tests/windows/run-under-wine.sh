#!/usr/bin/env bash
# Runs the Windows test program under Wine in a throw-away prefix: first its own checks, then
# detect_wow against one registry state after another (a folder it answers must pass
# validate_path too). A Wine that cannot start fails the run.
# Usage: run-under-wine.sh <folder with the cross-built programs>
set -euo pipefail
bin=$(cd "$1" && pwd)
tests="$bin/tessarine_windows_tests.exe"
[ -f "$tests" ] && [ -f "$bin/tessarine_resources.exe" ] || { echo "programs missing in $bin" >&2; exit 1; }

tmp=$(mktemp -d)
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINESERVER WINEARCH
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

echo "== starting Wine in $WINEPREFIX"
timeout 180 wineboot -i >"$tmp/wineboot.log" 2>&1 || {
  echo "Wine did not start" >&2
  cat "$tmp/wineboot.log" >&2
  exit 1
}
drive_c="$WINEPREFIX/drive_c"
[ -d "$drive_c/windows/system32" ] || { echo "Wine made no prefix" >&2; exit 1; }

reg() { timeout 60 wine reg "$@" >/dev/null; }
run() { timeout 300 wine "$tests" "$@"; }

# ---- Fixtures for the program's own checks ----
fs="$drive_c/tess/fs"
mkdir -p "$fs/folder/inside-start" "$fs/retail/WTF" "$fs/wtf-file" "$drive_c/tess/launch" "$drive_c/tess/planted"
: >"$fs/file.txt"
: >"$fs/wtf-file/WTF"
ln -s folder "$fs/link-to-folder"
ln -s file.txt "$fs/link-to-file"
ln -s nowhere "$fs/dangling"
cp "$tests" "$drive_c/tess/planted/tasklist.exe"

key='HKCU\Software\TessarineTest'
reg add "$key" /v Sz /t REG_SZ /d 'C:\Games\World of Warcraft\' /f
reg add "$key" /v Expand /t REG_EXPAND_SZ /d '%SystemDrive%\Games' /f
reg add "$key" /v Multi /t REG_MULTI_SZ /d 'one\0two' /f
reg add "$key" /v Empty /t REG_SZ /d '' /f
reg add "$key" /v Dword /t REG_DWORD /d 5 /f
reg add "$key" /v Bin /t REG_BINARY /d 0102 /f

echo "== the program's checks"
status=0
run | tr -d '\r' | tee "$tmp/checks.log" || status=1
grep -q ' 0 failed$' "$tmp/checks.log" || status=1

# ---- detect_wow, one registry state after another ----
wow32='SOFTWARE\WOW6432Node\Blizzard Entertainment\World of Warcraft'
wow64='SOFTWARE\Blizzard Entertainment\World of Warcraft'
hklm32="HKLM\\$wow32" hklm64="HKLM\\$wow64" hkcu32="HKCU\\$wow32" hkcu64="HKCU\\$wow64"

reset_state() {
  for k in "HKLM\\SOFTWARE\\WOW6432Node\\Blizzard Entertainment" \
           "HKLM\\SOFTWARE\\Blizzard Entertainment" \
           "HKCU\\SOFTWARE\\WOW6432Node\\Blizzard Entertainment" \
           "HKCU\\SOFTWARE\\Blizzard Entertainment"; do
    timeout 60 wine reg delete "$k" /f >/dev/null 2>&1 || true
  done
  rm -rf "$drive_c/Games" "$drive_c/Jeux" "$drive_c/Ig" "$drive_c/Spiele" \
    "$drive_c/Program Files/World of Warcraft" \
    "$drive_c/Program Files (x86)/World of Warcraft" "$tmp/drive-d"
  rm -f "$WINEPREFIX/dosdevices/d:"
}
install_path() {  # <key> <type> <data>
  reg add "$1" /v InstallPath /t "$2" /d "$3" /f
}
game_folder() {  # a folder under C: (Windows form), made with a WTF folder inside
  local unix="$drive_c/${1#C:\\}"
  mkdir -p "${unix//\\//}/WTF"
}
drive_d() {  # map D: to a folder of the temp dir, with the given folder made under it
  mkdir -p "$tmp/drive-d"
  ln -s "$tmp/drive-d" "$WINEPREFIX/dosdevices/d:"
  mkdir -p "$tmp/drive-d/${1//\\//}/WTF"
}

# Each state: what to set up, then the answer expected.
state_nothing() { :; }
state_retail_with_backslash() {
  install_path "$hklm32" REG_SZ 'C:\Games\WoW\_retail_\'
  game_folder 'C:\Games\WoW\_retail_'
}
state_written_through_32bit_view() {
  # A 32-bit installer writes through the 32-bit view: the value lands under WOW6432Node,
  # which the first source reads, ahead of the 64-bit view's value.
  reg add "$hklm64" /v InstallPath /t REG_SZ /d 'C:\Games\WoW32' /f /reg:32
  game_folder 'C:\Games\WoW32\_retail_'
  install_path "$hklm64" REG_SZ 'C:\Games\WoW64'
  game_folder 'C:\Games\WoW64\_retail_'
}
state_game_root() {
  install_path "$hklm32" REG_SZ 'C:\Games\WoW'
  game_folder 'C:\Games\WoW\_retail_'
}
state_expandable_unexpanded() {
  install_path "$hklm32" REG_EXPAND_SZ '%SystemDrive%\Games\WoW'
  game_folder 'C:\Games\WoW\_retail_'
  install_path "$hklm64" REG_SZ 'C:\Games\Other\_retail_'
  game_folder 'C:\Games\Other\_retail_'
}
state_multi_string_one() {
  install_path "$hklm32" REG_MULTI_SZ 'C:\Games\Multi'
  game_folder 'C:\Games\Multi\_retail_'
}
state_multi_string_two() {
  install_path "$hklm32" REG_MULTI_SZ 'C:\Games\Multi\0C:\Games\Else'
  game_folder 'C:\Games\Multi\_retail_'
}
state_dword_then_user() {
  reg add "$hklm32" /v InstallPath /t REG_DWORD /d 1 /f
  install_path "$hkcu64" REG_SZ 'C:\Games\User'
  game_folder 'C:\Games\User\_retail_'
}
state_machine_before_user() {
  install_path "$hkcu32" REG_SZ 'C:\Games\User'
  game_folder 'C:\Games\User\_retail_'
  install_path "$hklm64" REG_SZ 'C:\Games\Machine'
  game_folder 'C:\Games\Machine\_retail_'
}
state_missing_value_then_fixed() {
  reg add "$hklm32" /v Other /t REG_SZ /d 'C:\Games\WoW' /f
  game_folder 'C:\Games\WoW\_retail_'
  game_folder 'C:\Program Files\World of Warcraft\_retail_'
}
state_empty_folder_then_fixed() {
  install_path "$hklm32" REG_SZ 'C:\Games\Empty'
  mkdir -p "$drive_c/Games/Empty/_retail_"
  game_folder 'C:\Program Files (x86)\World of Warcraft\_retail_'
  game_folder 'C:\Program Files\World of Warcraft\_retail_'
}
state_wtf_file() {
  install_path "$hkcu32" REG_SZ 'C:\Games\Filed'
  mkdir -p "$drive_c/Games/Filed"
  : >"$drive_c/Games/Filed/WTF"
}
state_drive_d() {
  drive_d 'Jocuri\World of Warcraft\_retail_'
}
# Windows paths ignore letter case: the registry's text and the disk's names may differ in it.
state_registry_other_case() {
  install_path "$hklm32" REG_SZ 'C:\games\world of warcraft'
  game_folder 'C:\Games\World of Warcraft\_retail_'
}
state_retail_capitalised() {
  install_path "$hklm32" REG_SZ 'C:\Games\WoW'
  game_folder 'C:\Games\WoW\_Retail_'
}
state_wtf_lower_case() {
  install_path "$hkcu64" REG_SZ 'C:\Games\WoW\_retail_\'
  mkdir -p "$drive_c/Games/WoW/_retail_/wtf"
}
state_fixed_folder_lower_case() {
  drive_d 'games\world of warcraft\_retail_'
}
# Letter case beyond ASCII: names compare through a per-character upper-case mapping.
state_accented_other_case() {
  install_path "$hklm32" REG_SZ 'C:\Jeux\élan'
  mkdir -p "$drive_c/Jeux/Élan/_retail_/WTF"
}
state_cyrillic_other_case() {
  install_path "$hklm32" REG_SZ 'C:\Ig\игры\World of Warcraft'
  mkdir -p "$drive_c/Ig/Игры/World of Warcraft/_retail_/WTF"
}
state_sharp_s_is_not_ss() {
  install_path "$hklm32" REG_SZ 'C:\Spiele\straße'
  mkdir -p "$drive_c/Spiele/STRASSE/_retail_/WTF"
}
# Path forms: made full first, as the system makes a path full before it looks at the disk.
state_long_path_prefix() {
  install_path "$hklm32" REG_SZ '\\?\C:\Games\WoW'
  game_folder 'C:\Games\WoW\_retail_'
}
state_long_path_prefix_taken_literally() {
  install_path "$hklm32" REG_SZ '\\?\C:\Games\Nope\..\WoW'
  game_folder 'C:\Games\WoW\_retail_'
}
state_device_path_prefix() {
  install_path "$hklm32" REG_SZ '\\.\C:\Games\Nope\..\WoW'
  game_folder 'C:\Games\WoW\_retail_'
}
state_dot_dot_past_a_missing_folder() {
  install_path "$hklm32" REG_SZ 'C:\Games\Nope\..\.\WoW'
  game_folder 'C:\Games\WoW\_retail_'
}
state_trailing_dot() {
  install_path "$hklm32" REG_SZ 'C:\Games\WoW.'
  game_folder 'C:\Games\WoW\_retail_'
}
state_trailing_spaces_inside() {
  install_path "$hklm32" REG_SZ 'C:\Games\WoW  '
  game_folder 'C:\Games\WoW\_retail_'
}
# The key twice in system.reg, the value only in the second copy: written while Wine is down.
state_key_written_twice() {
  timeout 60 wineserver -w
  cat >>"$WINEPREFIX/system.reg" <<'REG'

[Software\\Wow6432Node\\Blizzard Entertainment\\World of Warcraft] 1700000000
"Other"="x"

[Software\\Wow6432Node\\Blizzard Entertainment\\World of Warcraft] 1700000001
"InstallPath"="C:\\Games\\Twice"
REG
  game_folder 'C:\Games\Twice\_retail_'
}
state_value_written_twice() {
  timeout 60 wineserver -w
  cat >>"$WINEPREFIX/system.reg" <<'REG'

[Software\\Wow6432Node\\Blizzard Entertainment\\World of Warcraft] 1700000000
"InstallPath"="C:\\Games\\First"
"InstallPath"="C:\\Games\\Twice"
REG
  game_folder 'C:\Games\First\_retail_'
  game_folder 'C:\Games\Twice\_retail_'
}

detect_cases=(
  'nothing|null'
  'retail_with_backslash|C:\Games\WoW\_retail_\'
  'game_root|C:\Games\WoW\_retail_'
  'written_through_32bit_view|C:\Games\WoW32\_retail_'
  'expandable_unexpanded|C:\Games\Other\_retail_'
  'multi_string_one|C:\Games\Multi\_retail_'
  'multi_string_two|null'
  'dword_then_user|C:\Games\User\_retail_'
  'machine_before_user|C:\Games\Machine\_retail_'
  'missing_value_then_fixed|C:\Program Files\World of Warcraft\_retail_'
  'empty_folder_then_fixed|C:\Program Files (x86)\World of Warcraft\_retail_'
  'wtf_file|C:\Games\Filed'
  'drive_d|D:\Jocuri\World of Warcraft\_retail_'
  'registry_other_case|C:\games\world of warcraft\_retail_'
  'retail_capitalised|C:\Games\WoW\_retail_'
  'wtf_lower_case|C:\Games\WoW\_retail_\'
  'fixed_folder_lower_case|D:\Games\World of Warcraft\_retail_'
  'accented_other_case|C:\Jeux\élan\_retail_'
  'cyrillic_other_case|C:\Ig\игры\World of Warcraft\_retail_'
  'sharp_s_is_not_ss|null'
  'long_path_prefix|\\?\C:\Games\WoW\_retail_'
  'long_path_prefix_taken_literally|null'
  'device_path_prefix|\\.\C:\Games\Nope\..\WoW\_retail_'
  'dot_dot_past_a_missing_folder|C:\Games\Nope\..\.\WoW\_retail_'
  'trailing_dot|C:\Games\WoW.\_retail_'
  'trailing_spaces_inside|null'
  'key_written_twice|C:\Games\Twice\_retail_'
  'value_written_twice|C:\Games\Twice\_retail_'
)
echo "== detect_wow"
passed=0 failed=0
for c in "${detect_cases[@]}"; do
  name=${c%%|*} expected=${c#*|}
  reset_state
  "state_$name"
  got=$(run detect | tr -d '\r') || got="<the program failed>"
  if [ "$got" = "$expected" ]; then
    echo "[ OK ] detect_wow: $name"
    passed=$((passed + 1))
  else
    echo "[FAIL] detect_wow: $name: got '$got', expected '$expected'"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
