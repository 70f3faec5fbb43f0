#!/usr/bin/env bash
# Installs what is needed, builds the plug-in modules (Release) and installs
# them where Linux hosts look for them; then cross-builds the Windows x64
# modules in build/windows for copying to a Windows machine.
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

# The Windows x64 modules, configured exactly as tools/test-windows.sh does so
# that the tested modules and these are one and the same.
bash tools/build-windows-deps.sh
windows=build/windows
cmake -G Ninja -S . -B "$windows" \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 \
      -DCMAKE_BUILD_TYPE=Release -DHARLUNE_BUILD_BENCHMARKS=OFF
cmake --build "$windows" --target Harlune_VST3 Harlune_VST Harlune_AAX

windows_artefacts="$(pwd)/$windows/Harlune_artefacts/Release"
echo "Built the Windows x64 modules (see README.md for where they go on Windows):"
echo "  VST3:    $windows_artefacts/VST3/Harlune.vst3"
echo "  VST 2.4: $windows_artefacts/VST/Harlune.dll"
echo "  AAX:     $windows_artefacts/AAX/Harlune.aaxplugin (stand-in AAX layer)"
