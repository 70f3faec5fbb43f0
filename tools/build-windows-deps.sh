#!/usr/bin/env bash
# Builds the image libraries that JUCE's graphics module links on Windows:
# Debian has no MinGW packages of libpng or libjpeg, so both are compiled here,
# statically, from Debian's own source packages with the project's MinGW
# toolchain. Installs into build/windows-deps/prefix (or the folder given as
# the first argument); does nothing when that prefix is already complete.
#
# Needs the deb-src list and packages of tools/install-windows-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

deps=${1:-$root/build/windows-deps}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
prefix=$deps/prefix
stamp=$prefix/.harlune-complete
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mingw_root=/usr/x86_64-w64-mingw32

if [[ -f $stamp ]]; then
    echo "Windows libraries already built in $prefix"
    exit 0
fi

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR=1
launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# fetch SOURCE_PACKAGE: unpacks Debian's source (with Debian's patches applied)
# under $deps/src once and prints the folder.
fetch() {
    local package=$1 folder
    mkdir -p "$deps/src/$package"
    folder=$(find "$deps/src/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1)

    if [[ -z $folder ]]; then
        (cd "$deps/src/$package" && apt-get source -q "$package" >&2)
        folder=$(find "$deps/src/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    fi

    [[ -n $folder ]] || { echo "could not unpack the source of $package" >&2; exit 1; }
    echo "$folder"
}

# build NAME SOURCE_DIR CMAKE_ARGS...: a static Release build, installed into the prefix.
build() {
    local name=$1 source=$2
    shift 2
    echo "=== $name"
    cmake -G Ninja -S "$source" -B "$deps/build/$name" \
          "-DCMAKE_TOOLCHAIN_FILE=$toolchain" \
          -DCMAKE_BUILD_TYPE=Release \
          "-DCMAKE_INSTALL_PREFIX=$prefix" \
          -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
          "${launcher[@]}" "$@" > "$deps/$name-configure.log"
    cmake --build "$deps/build/$name" --parallel "$(nproc)" > "$deps/$name-build.log"
    cmake --install "$deps/build/$name" > "$deps/$name-install.log"
}

png_source=$(fetch libpng1.6)
jpeg_source=$(fetch libjpeg-turbo)

build libpng "$png_source" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
    "-DZLIB_INCLUDE_DIR=$mingw_root/include" \
    "-DZLIB_LIBRARY=$mingw_root/lib/libz.a"

# No SIMD: its assembly needs nasm, and JUCE decodes only the editor's few images.
build libjpeg "$jpeg_source" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_JPEG8=OFF -DWITH_JAVA=OFF -DREQUIRE_SIMD=OFF

# JUCE compiles its JPEG reader with JPEG_INTERNALS, which needs the library's
# private header as well.
cp "$jpeg_source/jpegint.h" "$prefix/include/"

# JUCE includes jpeglib.h inside a namespace of its own and then names
# `boolean` from that namespace; with MinGW the library's own typedef lands in
# the global namespace instead (windows.h already declared it), so a header of
# ours, found first, adds it where JUCE looks.
mkdir -p "$prefix/include-wrapper"
printf '%s\n' '#include_next <jpeglib.h>' 'typedef unsigned char boolean;' > "$prefix/include-wrapper/jpeglib.h"

for library in libpng16.a libjpeg.a; do
    [[ -f $prefix/lib/$library ]] || { echo "missing $prefix/lib/$library after the build" >&2; exit 1; }
done

{
    echo "libpng1.6 $(basename "$png_source")"
    echo "libjpeg-turbo $(basename "$jpeg_source")"
} > "$stamp"
echo "Windows libraries built in $prefix"
