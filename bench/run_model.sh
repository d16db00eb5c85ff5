#!/bin/sh
# Builds the model benchmarks in build-bench/ (release settings) and runs
# them once: the x2 round trip through the image job, each network model's
# run time and memory, 8-bit against float, and the 1080p25 -> 2K video job
# with each model (wall time and peak memory from /usr/bin/time).
# Takes about 15 minutes on 8 cores, and the quality benchmark (the shipped
# model against Lanczos and bicubic) about as long again: its three clips
# are 50 frames of video jobs each.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${LUMITRA_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMITRA_BUILD_TESTS=OFF \
  -DLUMITRA_BUILD_APP=OFF >/dev/null
cmake --build "$build" --target lumitra_bench lumitra_model_bench lumitra_detail_bench lumitra_quality_bench \
  -j"$(nproc)"
models="$build/models/bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) cores, $(uname -m), $(date -u +%Y-%m-%d)"

echo "== x2 round trip through the image job"
"$build/bin/lumitra_detail_bench" "$models/sr_x2_1280x720_float.onnx" "$models/sr_x2_1920x1080_float.onnx" \
  "$models/sr_x2_1920x1080_int8.onnx"

echo "== the shipped model against Lanczos and bicubic (images and clips; crops in $build/quality-crops)"
"$build/bin/lumitra_quality_bench" --video --crops "$build/quality-crops" "$build/models/lumitra_sr_x2.onnx"

echo "== 8-bit against float at 1920x1080 (photo frame)"
"$build/bin/lumitra_model_bench" "$models/sr_x2_1920x1080_int8.onnx" --runs 5 --frame aloe \
  --compare "$models/sr_x2_1920x1080_float.onnx" --reference "$build/models/bench/plain_stack_1920x1080.onnx"
echo "== float at 1280x720"
"$build/bin/lumitra_model_bench" "$models/sr_x2_1280x720_float.onnx" --runs 5 --frame aloe

echo "== 1080p25 -> 2K video job, 2-second clip with audio"
clip="$work/clip.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:duration=2 -c:a aac -b:a 128k \
  -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p "$clip"
for model in sr_x2_1280x720_float sr_x2_1920x1080_int8 sr_x2_1920x1080_float; do
  echo "-- $model"
  /usr/bin/time -f "wall %e s, CPU %U+%S s, peak %M KB" \
    "$build/bin/lumitra_bench" --job "bench/$model" "$clip" "$work/out.mp4" 1
done
