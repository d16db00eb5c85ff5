#!/bin/sh
# Builds the benchmark program in build-bench/ (release settings) and runs
# every benchmark once. Arguments are passed on (e.g. --quick).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${LUMITRA_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMITRA_BUILD_TESTS=OFF -DLUMITRA_BUILD_APP=OFF >/dev/null
cmake --build "$build" --target lumitra_bench -j"$(nproc)"
echo "machine: $(nproc) cores, $(uname -m), $(date -u +%Y-%m-%d)"
exec "$build/bin/lumitra_bench" "$@"
