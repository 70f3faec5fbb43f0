#!/usr/bin/env bash
# Installs, from Debian's archive, everything that building and testing Harlune
# needs on a fresh Debian 12 machine. Safe to run again.
set -euo pipefail

packages=(
    g++ cmake ninja-build ccache pkg-config
    clang                    # the engine's tests are built with clang as well
    juce-modules-source      # JUCE 7.0.5 with its CMake package, juceaide and the VST3 SDK
    fst-dev                  # the VST 2.4 plug-in interface (clean-room)
    libgtest-dev libbenchmark-dev
    libhwy-dev               # Highway: the engine's SIMD vectors, exp and log10 (used header-only)
    xvfb xauth x11-utils     # a virtual display for the editor tests
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The MinGW-w64 cross compilers, Wine and the rest of the Windows build.
bash "$(dirname "$0")/install-windows-deps.sh"
