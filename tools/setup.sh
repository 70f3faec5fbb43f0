#!/usr/bin/env bash
# Installs what is needed, builds the plug-in modules (Release) and installs
# them where Linux hosts look for them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

build=build/release
cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
      -DHARLUNE_BUILD_TESTS=OFF -DHARLUNE_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target Harlune_VST3 Harlune_VST Harlune_AAX

artefacts="$build/Harlune_artefacts/Release"

mkdir -p "$HOME/.vst3" "$HOME/.vst"
rm -rf "$HOME/.vst3/Harlune.vst3"
cp -r "$artefacts/VST3/Harlune.vst3" "$HOME/.vst3/"
cp "$artefacts/VST/Harlune.so" "$HOME/.vst/Harlune.so"
echo "Installed $HOME/.vst3/Harlune.vst3 and $HOME/.vst/Harlune.so"
echo "Built $artefacts/AAX/Harlune.aaxplugin (on the stand-in AAX layer: no host loads it)"
