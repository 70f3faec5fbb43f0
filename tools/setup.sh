#!/usr/bin/env bash
# Installs what is needed, builds the plug-in modules (Release) and installs
# them where Linux hosts look for them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

build=build/release
cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
      -DHARLUNE_BUILD_TESTS=OFF -DHARLUNE_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target Harlune_VST3

vst3_dir="$HOME/.vst3"
mkdir -p "$vst3_dir"
rm -rf "$vst3_dir/Harlune.vst3"
cp -r "$build/Harlune_artefacts/Release/VST3/Harlune.vst3" "$vst3_dir/"
echo "Installed $vst3_dir/Harlune.vst3"
