#!/usr/bin/env bash
# Sets up, builds and starts Lumitra; arguments go to the program.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" "$ROOT/build"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found; starting under Xvfb" >&2
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$ROOT/build/bin/Lumitra" "$@"
fi
exec "$ROOT/build/bin/Lumitra" "$@"
