# Shared settings for every target of our own: warnings as errors, the repository root on the
# include path, and source lists gathered from the folder so that adding a file needs no edit here.

function(zelt_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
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

function(zelt_common target)
    zelt_warnings(${target})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>)
    target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
