# A second build of the program from the same sources whose platform layer
# can be told, through the environment, to fail its Nth file operation or
# node allocation (src/platform/fault_injection.h). Only the anomaly tests run it.

add_library(tarvinex_faulty_core STATIC ${TARVINEX_CORE_SOURCES})
target_include_directories(tarvinex_faulty_core PUBLIC src)
target_compile_definitions(tarvinex_faulty_core PUBLIC TARVINEX_FAULT_INJECTION)
target_link_libraries(tarvinex_faulty_core PUBLIC Threads::Threads)

add_executable(tarvinex_faulty src/main.cpp)
target_link_libraries(tarvinex_faulty PRIVATE tarvinex_faulty_core)

target_compile_definitions(
  tarvinex_tests PRIVATE TARVINEX_FAULTY_BINARY="$<TARGET_FILE:tarvinex_faulty>")
add_dependencies(tarvinex_tests tarvinex_faulty)
