; Third ROM at 0xC000 ("edasm.rom", 8 KB): only a tag that the boot ROM
; checks, so that a test can see whether this page is mapped.
	include "romtags.inc"

	org rom_e_base
	dw rom_e_tag
	db "Vantroop ROM E"

	ds rom_e_base + 0x2000 - $, 0xFF
