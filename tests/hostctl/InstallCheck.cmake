# `cmake --install` puts TavrixHostControl in bin/ of the prefix, and the installed program runs.
# Usage: cmake -DBUILD=<build folder> -P InstallCheck.cmake
set(prefix "${BUILD}/hostctl-install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --component TavrixHostControl --prefix "${prefix}"
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
if(NOT EXISTS "${prefix}/bin/TavrixHostControl")
  message(FATAL_ERROR "bin/TavrixHostControl was not installed")
endif()
execute_process(COMMAND "${prefix}/bin/TavrixHostControl" --version RESULT_VARIABLE status OUTPUT_VARIABLE version)
file(REMOVE_RECURSE "${prefix}")
if(NOT status EQUAL 0 OR NOT version MATCHES "^TavrixHostControl [0-9]")
  message(FATAL_ERROR "the installed program did not run: ${status} ${version}")
endif()
