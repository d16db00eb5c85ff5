#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the library and
# engine tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"
"$ROOT/scripts/setup.sh"

echo "== build"
"$ROOT/scripts/build.sh" "$ROOT/build"
echo "== tests"
( cd "$ROOT/build" && ctest --output-on-failure -j "$JOBS" )

echo "== sanitizer build"
"$ROOT/scripts/build.sh" "$ROOT/build-asan" -DLUMITRA_SANITIZE=ON \
  -DLUMITRA_BUILD_APP=OFF -DLUMITRA_BUILD_BENCH=OFF
echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
( cd "$ROOT/build-asan" && ctest --output-on-failure -j "$JOBS" -L sanitize )
