# Host interface: the eight-pixel stroke writer and the batched copy to the screen.
if(benchmark_FOUND)
  add_executable(bench_interf_stroke "${CMAKE_CURRENT_SOURCE_DIR}/host_stroke.cpp")
  target_link_libraries(bench_interf_stroke PRIVATE vt_host benchmark::benchmark)
  add_dependencies(benchmarks bench_interf_stroke)
endif()
