#!/usr/bin/env bash
# Installs, from Debian's archive, what cross-building the Windows x64 modules
# and testing them under Wine needs: the MinGW-w64 compilers (the posix-thread
# variant, for std::thread), MinGW's static zlib, Wine, a virtual display, the
# resource reader, and a deb-src list so that tools/build-windows-deps.sh can
# fetch the sources of libpng and libjpeg-turbo. Safe to run again.
set -euo pipefail

packages=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev       # zlib for MinGW (static library included)
    cmake ninja-build ccache
    dpkg-dev                 # unpacks the source packages
    libgtest-dev             # GoogleTest's sources, compiled once more for Windows
    icoutils                 # wrestool: reads the version resource and the manifest back
    wine wine64              # runs the Windows tests
    xvfb xauth x11-utils     # a virtual display for the editor under Wine
)

# Source packages come from the same archive as the binary ones: the machine's
# own Debian entries, repeated as deb-src in a list of ours. The security
# archive is left out: its source files are not always served where its
# binaries are, and apt-get source would pick its newer version first.
sources_list=/etc/apt/sources.list.d/harlune-deb-src.sources
need_update=0

if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    {
        if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
            awk -v RS= -v ORS='\n\n' '!/security/' /etc/apt/sources.list.d/debian.sources |
                sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/'
        fi
    } > "$sources_list"
    if [[ -f /etc/apt/sources.list ]]; then
        sed -nE '/security/d; /debian/s/^deb[[:space:]]+/deb-src /p' /etc/apt/sources.list > "${sources_list%.sources}.list"
    fi
    need_update=1
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

export DEBIAN_FRONTEND=noninteractive

if ((${#missing[@]})) || ((need_update)); then
    apt-get update -q
fi

if ((${#missing[@]})); then
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
