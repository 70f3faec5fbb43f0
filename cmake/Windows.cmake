# Windows-only settings of the plug-in modules, for the MinGW-w64 cross build
# (cmake/mingw-w64-x86_64.cmake). Included by the top-level CMakeLists.txt
# after the module targets exist.
#
#   - the libraries JUCE links on Windows: MinGW's static zlib, and the static
#     libpng and libjpeg that tools/build-windows-deps.sh builds;
#   - a module that carries its own C++ runtime, so that it needs no MinGW DLL
#     next to it in the host's folder;
#   - the version resource and the manifest, the same in every module.

set(HARLUNE_WINDOWS_DEPS_PREFIX "${CMAKE_CURRENT_SOURCE_DIR}/build/windows-deps/prefix"
    CACHE PATH "Static libpng and libjpeg for MinGW (tools/build-windows-deps.sh)")

set(_harlune_modules Harlune_VST3 Harlune_VST)
if(TARGET Harlune_AAX)
    list(APPEND _harlune_modules Harlune_AAX)
endif()

# ------------------------------------------------------------------------------------------------
# Libraries. JUCE links juce_core to a plain "z"; without this target the
# linker would pick zlib's DLL import library.
if(NOT TARGET z)
    find_library(HARLUNE_MINGW_ZLIB NAMES libz.a REQUIRED)
    add_library(z STATIC IMPORTED GLOBAL)
    set_target_properties(z PROPERTIES IMPORTED_LOCATION "${HARLUNE_MINGW_ZLIB}")
endif()

foreach(_library png16 jpeg)
    if(NOT EXISTS "${HARLUNE_WINDOWS_DEPS_PREFIX}/lib/lib${_library}.a")
        message(FATAL_ERROR "No MinGW lib${_library}.a in ${HARLUNE_WINDOWS_DEPS_PREFIX}: "
                            "run tools/build-windows-deps.sh first")
    endif()
endforeach()

# Whatever uses JUCE's graphics (the modules, and the Windows test host) gets
# the image libraries. The folder with our jpeglib.h comes first.
add_library(HarluneWindowsImageLibraries INTERFACE)
target_include_directories(HarluneWindowsImageLibraries SYSTEM INTERFACE
    "${HARLUNE_WINDOWS_DEPS_PREFIX}/include-wrapper"
    "${HARLUNE_WINDOWS_DEPS_PREFIX}/include")
target_link_libraries(HarluneWindowsImageLibraries INTERFACE
    "${HARLUNE_WINDOWS_DEPS_PREFIX}/lib/libpng16.a"
    "${HARLUNE_WINDOWS_DEPS_PREFIX}/lib/libjpeg.a"
    z)
target_link_libraries(juce_graphics INTERFACE HarluneWindowsImageLibraries)

# The VST 2.4 interface folder includes fst-dev's headers as
# <pluginterfaces/fst/...>; the cross compiler does not search /usr/include (and
# must not), so those three headers are given a folder of their own.
set(HARLUNE_FST_INCLUDE_DIR "${CMAKE_CURRENT_BINARY_DIR}/fst-include")
file(GLOB _harlune_fst_headers /usr/include/pluginterfaces/fst/*.h)
if(NOT _harlune_fst_headers)
    message(FATAL_ERROR "fst-dev's headers are missing (tools/install-deps.sh installs them)")
endif()
file(COPY ${_harlune_fst_headers} DESTINATION "${HARLUNE_FST_INCLUDE_DIR}/pluginterfaces/fst")
set_property(TARGET juce_vst2_sdk APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${HARLUNE_FST_INCLUDE_DIR}")

# ------------------------------------------------------------------------------------------------
# Version resource and manifest, from the identity settings.
enable_language(RC)

string(REPLACE "." "," HARLUNE_RC_FILE_VERSION "${HARLUNE_VERSION}.0")
set(HARLUNE_RC_MANIFEST "${CMAKE_CURRENT_SOURCE_DIR}/cmake/module.manifest")
set(_harlune_rc "${CMAKE_CURRENT_BINARY_DIR}/generated/windows/Harlune.rc")
configure_file(cmake/version.rc.in "${_harlune_rc}" @ONLY)
# The AAX module's target lives in another folder, whose view of the file counts for it.
set_source_files_properties("${_harlune_rc}" TARGET_DIRECTORY ${_harlune_modules}
                            PROPERTIES OBJECT_DEPENDS "${HARLUNE_RC_MANIFEST}")

foreach(_module IN LISTS _harlune_modules)
    target_sources(${_module} PRIVATE "${_harlune_rc}")
    target_link_options(${_module} PRIVATE -static -static-libgcc -static-libstdc++
        # A shipped module carries no symbol table (a third of its size).
        $<$<CONFIG:Release,MinSizeRel>:-s>)
endforeach()

# Windows hosts look for the VST 2.4 module as Harlune.dll.
set_target_properties(Harlune_VST PROPERTIES PREFIX "" OUTPUT_NAME "${HARLUNE_PRODUCT_NAME}")

# ------------------------------------------------------------------------------------------------
# The Windows tests: cross-built, run under Wine. The tests/ folder holds the
# tests that run on the build machine and skips itself here.
if(HARLUNE_BUILD_TESTS AND HARLUNE_BUILD_HOST_TESTS)
    enable_testing()
    add_subdirectory(tests/windows)
endif()
