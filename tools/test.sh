#!/usr/bin/env bash
# Builds and runs every test: the unit tests and the host-side tests in a
# Release build, then the unit tests and the module tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows modules cross-built and run
# under Wine (tools/test-windows.sh). Ends with one line counting all of them.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs=$(nproc)
logs=build/test-logs
mkdir -p "$logs"
# Snapshots of the editor that the GUI tests save land beside the logs.
export HARLUNE_TEST_OUTPUT_DIR="$root/$logs"

# Every processor asks the update server once; the test builds point that at a
# server that the tests start themselves on the loopback address.
update_server=http://127.0.0.1:47920

# The editor tests open real windows on a virtual display of their own.
source tools/virtual-display.sh
if ! start_virtual_display "$logs/xvfb.log"; then
    echo "total: 0 passed, 1 failed (no virtual display, see above)"
    exit 1
fi

total_passed=0
total_failed=0
status=0

# run_suite NAME BUILD_DIR CMAKE_ARGS... -- TARGETS... [-- CTEST_ARGS...]
run_suite() {
    local name=$1 dir=$2
    shift 2
    local cmake_args=() targets=() ctest_args=()
    while (($#)) && [[ $1 != -- ]]; do cmake_args+=("$1"); shift; done
    shift
    while (($#)) && [[ $1 != -- ]]; do targets+=("$1"); shift; done
    (($#)) && shift
    ctest_args=("$@")

    echo "=== $name: building"
    if ! cmake -G Ninja -S . -B "$dir" "${cmake_args[@]}" > "$logs/$name-configure.log" 2>&1; then
        cat "$logs/$name-configure.log"
        echo "=== $name: configure failed"
        total_failed=$((total_failed + 1)); status=1; return
    fi
    if ! cmake --build "$dir" --parallel "$jobs" --target "${targets[@]}"; then
        echo "=== $name: build failed"
        total_failed=$((total_failed + 1)); status=1; return
    fi

    echo "=== $name: running"
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 300 "${ctest_args[@]}" 2>&1 | tee "$logs/$name-ctest.log"
    tally "$name" "$logs/$name-ctest.log"
}

# tally NAME LOG: adds the counts of the last ctest summary line in LOG to the totals.
tally() {
    local name=$1 log=$2
    local line passed failed all
    line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [[ -z $line ]]; then
        echo "=== $name: ctest ran no test"
        total_failed=$((total_failed + 1)); status=1; return
    fi
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<< "$line")
    all=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<< "$line")
    passed=$((all - failed))
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    ((failed == 0)) || status=1
}

run_suite release build/test -DCMAKE_BUILD_TYPE=Release "-DHARLUNE_UPDATE_SERVER=$update_server" \
    -- all

# The framework-free engine and settings reader built with clang as well, so
# that the code keeps building with both compilers and picks the same
# instruction set with each (the whole project builds with clang too).
run_suite clang build/clang-dsp -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DHARLUNE_BUILD_HOST_TESTS=OFF -DHARLUNE_BUILD_BENCHMARKS=OFF \
    -- EngineTests EngineWindowFailureTests StateChunkReaderTests -- -L framework-free

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
run_suite sanitizers build/sanitizers -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DHARLUNE_UPDATE_SERVER=$update_server" \
    "-DCMAKE_CXX_FLAGS=$sanitize" "-DCMAKE_C_FLAGS=$sanitize" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=address,undefined" \
    -DHARLUNE_BUILD_HOST_TESTS=OFF -DHARLUNE_BUILD_MODULE_TESTS=ON -DHARLUNE_BUILD_BENCHMARKS=OFF \
    -- EngineTests EngineWindowFailureTests StateChunkReaderTests ProcessorTests UpdateCheckTests EditorTests \
       EditorConstructionFailureTests DialogTests AudioThreadAllocationTests \
       ProcessorExitTests VST3ModuleTests VST2ModuleTests VST2ModuleExitTests

# The Windows x64 modules, cross-built with MinGW-w64 and tested under Wine.
bash tools/test-windows.sh 2>&1 | tee "$logs/windows.log"
tally windows "$logs/windows.log"

echo
echo "total: $total_passed passed, $total_failed failed"
exit $status
