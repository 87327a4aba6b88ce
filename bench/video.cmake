# Scan-engine speed: controller steps per second on a clean screen and during a full redraw.
if(benchmark_FOUND)
  add_executable(bench_video ${CMAKE_CURRENT_LIST_DIR}/bench_video.cpp)
  target_link_libraries(bench_video PRIVATE vt_video benchmark::benchmark)
  add_dependencies(benchmarks bench_video)
endif()
