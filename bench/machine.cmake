# The whole machine, unthrottled and headless, on the project's boot ROM.
add_executable(bench_machine ${CMAKE_CURRENT_LIST_DIR}/bench_machine.cpp)
target_link_libraries(bench_machine PRIVATE vt_machine)
target_compile_definitions(bench_machine PRIVATE VANTROOP_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_machine boot_roms)
add_dependencies(benchmarks bench_machine)
