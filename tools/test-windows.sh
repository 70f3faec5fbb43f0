#!/usr/bin/env bash
# Cross-builds the Windows x64 modules and their tests with MinGW-w64 in
# build/windows, then runs the tests under Wine through ctest, which ends with
# its line "N% tests passed, N tests failed out of N". The packages come from
# tools/install-windows-deps.sh (which tools/install-deps.sh runs).
#
# The editor test opens a window: without a DISPLAY this script starts a
# virtual one of its own.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR=1
jobs=$(nproc)
build=build/windows
logs=build/test-logs
mkdir -p "$logs"

seconds() { date +%s; }

if [[ -z ${DISPLAY:-} ]]; then
    source tools/virtual-display.sh
    start_virtual_display "$logs/xvfb-windows.log" || exit 1
fi

start=$(seconds)
echo "=== windows: libraries"
if ! bash tools/build-windows-deps.sh; then
    echo "=== windows: building libpng and libjpeg failed (logs in build/windows-deps)"
    exit 1
fi
deps_done=$(seconds)

echo "=== windows: building"
if ! cmake -G Ninja -S . -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 \
        -DCMAKE_BUILD_TYPE=Release \
        -DHARLUNE_BUILD_BENCHMARKS=OFF > "$logs/windows-configure.log" 2>&1; then
    cat "$logs/windows-configure.log"
    echo "=== windows: configure failed"
    exit 1
fi
if ! cmake --build "$build" --parallel "$jobs"; then
    echo "=== windows: build failed"
    exit 1
fi
build_done=$(seconds)

echo "=== windows: running under Wine"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300 2>&1 | tee "$logs/windows-ctest.log"
status=${PIPESTATUS[0]}
tests_done=$(seconds)

# Let this build's Wine server wind down before the display goes away.
WINEPREFIX="$root/$build/wine-prefix" wineserver -w 2> /dev/null

echo "=== windows: libraries $((deps_done - start)) s, build $((build_done - deps_done)) s, Wine tests $((tests_done - build_done)) s"
exit "$status"
