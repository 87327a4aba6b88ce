# The project's own ROM set in ${CMAKE_BINARY_DIR}/roms: the three 8 KB ROMs
# assembled from src/machine/rom and the 2 KB character ROM made from a PSF
# console font by mkcharrom. Part of ALL, so that tests and `make run` find them.
add_executable(mkcharrom "${CMAKE_CURRENT_SOURCE_DIR}/mkcharrom.cpp")

set(rom_source_dir "${CMAKE_SOURCE_DIR}/src/machine/rom")
set(rom_dir "${CMAKE_BINARY_DIR}/roms")
file(MAKE_DIRECTORY "${rom_dir}")

# Debian's console-setup-linux puts its fonts there (public domain bitmaps).
find_file(VANTROOP_CHARROM_FONT
  NAMES Lat15-VGA16.psf.gz Lat15-VGA16.psf
  PATHS /usr/share/consolefonts /usr/share/kbd/consolefonts
  NO_DEFAULT_PATH
  DOC "PSF console font (8 pixels wide, up to 16 rows) from which charrom.rom is made")

set(rom_images)
foreach(rom bas522a bas522b edasm)
  add_custom_command(
    OUTPUT "${rom_dir}/${rom}.rom" "${rom_dir}/${rom}.lbl"
    COMMAND ${Z80ASM} -I "${rom_source_dir}" -o "${rom_dir}/${rom}.rom"
            "--label=${rom_dir}/${rom}.lbl" "${rom_source_dir}/${rom}.asm"
    DEPENDS "${rom_source_dir}/${rom}.asm" "${rom_source_dir}/romtags.inc" "${rom_source_dir}/keyscan.inc"
            "${rom_source_dir}/crtc_setup.inc"
    WORKING_DIRECTORY "${rom_source_dir}"
    COMMENT "z80asm ${rom}.asm"
    VERBATIM)
  list(APPEND rom_images "${rom_dir}/${rom}.rom")
endforeach()

if(VANTROOP_CHARROM_FONT)
  add_custom_command(
    OUTPUT "${rom_dir}/charrom.rom"
    COMMAND mkcharrom "${VANTROOP_CHARROM_FONT}" "${rom_dir}/charrom.rom"
    DEPENDS mkcharrom "${VANTROOP_CHARROM_FONT}"
    COMMENT "mkcharrom charrom.rom"
    VERBATIM)
else()
  message(WARNING "No console font for charrom.rom: install Debian's console-setup-linux "
                  "or set VANTROOP_CHARROM_FONT to a PSF font.")
  add_custom_command(
    OUTPUT "${rom_dir}/charrom.rom"
    COMMAND ${CMAKE_COMMAND} -E echo "charrom.rom needs a console font: install console-setup-linux or set VANTROOP_CHARROM_FONT"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
list(APPEND rom_images "${rom_dir}/charrom.rom")
# Tells the tests which font the character ROM was made from.
file(WRITE "${rom_dir}/charrom-font.txt" "${VANTROOP_CHARROM_FONT}")

add_custom_target(boot_roms ALL DEPENDS ${rom_images})
