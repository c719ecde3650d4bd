# Configures the tree as a plain Debug build, without asking for the test hooks, and fails unless
# the hooks are off there and no test that needs them (the desktop tests, the clients built with the
# test-only constructor) is registered.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja --fresh -DCMAKE_BUILD_TYPE=Debug
                RESULT_VARIABLE configured OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the plain Debug configure failed")
endif()
file(STRINGS ${BINARY}/CMakeCache.txt hooks REGEX "^TRELVO_TEST_HOOKS:")
if(NOT hooks STREQUAL "TRELVO_TEST_HOOKS:BOOL=OFF")
  message(FATAL_ERROR "a plain Debug build has the test hooks: ${hooks}")
endif()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N --test-dir ${BINARY} OUTPUT_VARIABLE listed)
foreach(name desktop\\. account_service_client_tests morv_files_tests callengine_media_tests)
  if(listed MATCHES "${name}")
    message(FATAL_ERROR "a plain Debug build registers ${name}, which needs the test hooks")
  endif()
endforeach()
message(STATUS "test hooks off by default")
