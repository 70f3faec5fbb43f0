# Cross-compiling for 64-bit Windows with Debian's MinGW-w64.
#
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5
#
# The posix-thread compilers are the ones with std::thread.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(HARLUNE_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER   ${HARLUNE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HARLUNE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${HARLUNE_MINGW_TRIPLET}-windres)
set(CMAKE_AR           ${HARLUNE_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${HARLUNE_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the MinGW tree (and from prefixes listed in
# CMAKE_PREFIX_PATH, which are re-rooted onto nothing); build tools such as
# juceaide are the host's own.
set(CMAKE_FIND_ROOT_PATH /usr/${HARLUNE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs built here run under Wine.
find_program(HARLUNE_WINE wine)
if(HARLUNE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${HARLUNE_WINE}")
endif()
