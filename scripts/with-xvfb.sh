#!/usr/bin/env bash
# Runs a command on a private Xvfb display of its own, then stops the display.
set -euo pipefail
tmp=$(mktemp -d)
# -noreset: by default Xvfb resets when its last client leaves, and a client that connects
# during the reset can hang in XOpenDisplay (seen with xdotool between two program runs).
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.05
done
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -1 "$tmp/display")"
# The programs go to this display, not to a desktop session the caller may have.
unset WAYLAND_DISPLAY
"$@"
