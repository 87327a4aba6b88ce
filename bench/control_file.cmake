# The control file read as at start-up, by both readings, at 100 MB.
add_executable(bench_control_file ${CMAKE_CURRENT_LIST_DIR}/bench_control_file.cpp)
target_link_libraries(bench_control_file PRIVATE vt_machine)
add_dependencies(benchmarks bench_control_file)
