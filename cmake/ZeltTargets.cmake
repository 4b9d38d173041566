# Shared settings for every target of our own: warnings (errors only where ZELT_WARNINGS_AS_ERRORS
# is on, as in the presets and CI, so that a packager's build never fails on another compiler's
# warnings), the repository root on the include path, and source lists gathered from the folder so
# that adding a file needs no edit here.

function(zelt_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
    # gcc 12 at -O3 reports overlaps inside libstdc++'s own copy for every literal put in front of
    # a std::string ("n" + std::to_string(i)): a false positive of that release, fixed in 13.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(ZELT_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# zelt_glob_sources(<out-var> <dir>...) collects the .cpp files below each folder.
function(zelt_glob_sources out)
    set(result)
    foreach(dir IN LISTS ARGN)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
        list(APPEND result ${found})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Address sanitizer options of programs that render on several threads: a source of their own.
set(ZELT_SANITIZER_OPTIONS ${CMAKE_CURRENT_LIST_DIR}/SanitizerOptions.cpp)

# The standard headers most of our sources include, precompiled once for each target where
# ZELT_PRECOMPILE_STANDARD_HEADERS is on (the sanitizer presets, whose builds are the slowest).
# It stays off elsewhere, so that the other builds still find a source that leans on a header
# it does not include itself. The test programs have a precompiled header of their own.
option(ZELT_PRECOMPILE_STANDARD_HEADERS "Precompile the common standard headers for each library and program" OFF)
set(ZELT_STANDARD_HEADERS)
# Not <filesystem> nor <fstream>: they bring std::quoted, which argument-dependent lookup would
# then prefer to a quoted() of a source's own for a std::string argument.
foreach(header IN ITEMS algorithm array atomic chrono cmath condition_variable cstdint cstdio cstdlib
                        cstring deque functional map memory mutex optional string string_view thread
                        unordered_map vector)
    # C++ sources only (a C source cannot include them); $<ANGLE-R> keeps the header's closing
    # bracket from closing the expression.
    list(APPEND ZELT_STANDARD_HEADERS "$<$<COMPILE_LANGUAGE:CXX>:<${header}$<ANGLE-R>>")
endforeach()

function(zelt_common target)
    zelt_warnings(${target})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>)
    target_compile_features(${target} PUBLIC cxx_std_20)
    if(ZELT_PRECOMPILE_STANDARD_HEADERS AND NOT target MATCHES "^(test_|zelt_test_)")
        target_precompile_headers(${target} PRIVATE ${ZELT_STANDARD_HEADERS})
        zelt_uses_precompiled_headers(${target})
    endif()
endfunction()

# zelt_installed_layout(<target> <install-dir> <run-path>) builds an installed binary into the
# folder of the build tree that mirrors its install folder (lib/, lib/zelt/units/, bin/), linked
# once with its $ORIGIN-relative run path. The same file then runs from the build tree and from an
# install, and nothing edits it on the way: CMake's in-place editor would need a build run path
# padded with an empty entry, and an empty entry makes the loader search the current folder.
function(zelt_installed_layout target install_dir run_path)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(output_property RUNTIME_OUTPUT_DIRECTORY)
    else()
        set(output_property LIBRARY_OUTPUT_DIRECTORY)
    endif()
    set_target_properties(${target} PROPERTIES
        ${output_property} ${CMAKE_BINARY_DIR}/${install_dir}
        BUILD_WITH_INSTALL_RPATH ON
        INSTALL_RPATH "${run_path}")
endfunction()

# Settings of a target whose sources use a precompiled header. ccache compiles such a source
# without caching it unless told that the header's macros and its fresh timestamp are safe to
# ignore; the header is part of the target's compile command, so the result is still keyed on its
# contents. And under a precompiled header gcc 12 inlines libstdc++'s string copies where a literal
# is put in front of a std::string differently, and reports them as out of bounds or overflowing:
# the false positive of that release that -Wno-restrict silences, under two more names (the
# release preset, which precompiles only the tests' headers, keeps both warnings for the rest).
function(zelt_uses_precompiled_headers target)
    if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
        set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
            CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
            ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
    endif()
endfunction()
