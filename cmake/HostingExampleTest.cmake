# Installs the build into WORK_DIR/prefix, then builds the hosting example against it twice, with
# find_package and with pkg-config, and runs both programs; runs the installed GStreamer plug-in.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed (${result}): ${ARGN}\n${output}")
    endif()
    message(STATUS "${output}")
endfunction()

# The program docs/hosting.md shows is the one built here.
file(READ ${EXAMPLE_DIR}/host.cpp program)
file(READ ${EXAMPLE_DIR}/../hosting.md document)
string(FIND "${document}" "```cpp\n${program}```" shown)
if(shown EQUAL -1)
    message(FATAL_ERROR "docs/hosting.md does not show docs/hosting-example/host.cpp as it is")
endif()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/with-cmake -G Ninja -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/with-cmake)
run(${WORK_DIR}/with-cmake/host ${prefix})

find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zelt-tessel RESULT_VARIABLE result OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know zelt-tessel")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -O1 ${EXAMPLE_DIR}/host.cpp -o ${WORK_DIR}/host-pkg-config ${flags})
run(${WORK_DIR}/host-pkg-config ${prefix})

# The installed GStreamer plug-in, when the build made one: it finds the bundle and the bundled
# compositions from its own place in the tree.
find_program(GST_LAUNCH gst-launch-1.0)
if(GST_LAUNCH AND EXISTS ${prefix}/lib/gstreamer-1.0/libgsttessel.so)
    set(ENV{GST_PLUGIN_PATH} ${prefix}/lib/gstreamer-1.0)
    set(ENV{GST_REGISTRY} ${WORK_DIR}/gstreamer-registry.bin)
    run(${GST_LAUNCH} -q videotestsrc num-buffers=60 ! tesselpatch composition=sepia ! fakesink)
endif()
