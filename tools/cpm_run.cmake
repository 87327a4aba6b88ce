# cpm_run: runs a CP/M .COM program on the Z80 CPU module.
add_executable(cpm_run "${CMAKE_CURRENT_LIST_DIR}/cpm_run.cpp")
target_link_libraries(cpm_run PRIVATE vt_z80cpu vt_modules)
