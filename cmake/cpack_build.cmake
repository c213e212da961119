# Read by cpack at its start. cpack builds the whole tree before it packages
# it, through `cmake --build`, which runs one job unless
# CMAKE_BUILD_PARALLEL_LEVEL asks for more, and shows nothing of that build:
# ask for every core unless the caller chose a count, and say what comes.
if(NOT DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} ${cores})
endif()
message(STATUS "CPack: building the whole tree first, "
               "$ENV{CMAKE_BUILD_PARALLEL_LEVEL} jobs "
               "(CMAKE_BUILD_PARALLEL_LEVEL sets another count)")
