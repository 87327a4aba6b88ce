# The whole machine at real speed, headless, with its timer callbacks on a thread.
add_executable(bench_realtime ${CMAKE_CURRENT_LIST_DIR}/bench_realtime.cpp)
target_link_libraries(bench_realtime PRIVATE vt_machine Threads::Threads)
target_compile_definitions(bench_realtime PRIVATE VANTROOP_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_realtime boot_roms)
add_dependencies(benchmarks bench_realtime)
