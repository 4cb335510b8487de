#!/usr/bin/env bash
# Sets up, builds and runs the application with the local talent service behind it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
export BUILD_DIR=${BUILD_DIR:-$top/build}
"$top/scripts/build.sh"

"$BUILD_DIR/talent-service/talent-service" --host 127.0.0.1 --port 8787 \
  --data "$top/talent-service/sample-data" &
service=$!
trap 'kill $service 2>/dev/null || true; wait $service 2>/dev/null || true' EXIT
# Wait until the service answers so the first sync finds it.
for _ in $(seq 100); do
  curl -fsS -o /dev/null http://127.0.0.1:8787/api/talents/status && break
  sleep 0.1
done
"$BUILD_DIR/app/tessarine"
