# Prepares the run folder: a default control file, and the project's boot ROM
# set wherever the user has not put a ROM image of their own.
file(MAKE_DIRECTORY "${RUN_DIR}")
if(NOT EXISTS "${RUN_DIR}/kelvane.ini")
  file(COPY "${INI_FILE}" DESTINATION "${RUN_DIR}")
endif()
foreach(rom bas522a.rom bas522b.rom edasm.rom charrom.rom)
  if(NOT EXISTS "${RUN_DIR}/${rom}")
    file(COPY "${ROM_DIR}/${rom}" DESTINATION "${RUN_DIR}")
    message(STATUS "run/${rom}: the project's boot ROM (put your own image there to use it)")
  endif()
endforeach()
