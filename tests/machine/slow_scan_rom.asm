; A test ROM at 0x8000 ("bas522a.rom" in a test's run folder) whose keyboard
; scan is slow on purpose: one whole scan of the 64 keys through the light pen,
; then a rest of about 20 ms, for ever (a scan every 35 ms or so). Each key
; that is down in a scan and was up in the scan before is stored as its
; character in the typed buffer, in key order; SHIFT counts only when it is
; down in the same scan. Keys with no character here store "_", so that a key
; nobody typed shows.

romread_port:   equ 0x0B        ; bit 0: the light pen sees update cycles only
crtc_addr:      equ 0x0C        ; write: register number; read: status
crtc_data:      equ 0x0D
crtc_update_done: equ 7         ; status bits

cells:          equ 0x0100
typed_count:    equ cells + 0   ; 16 bits: characters in the typed buffer
scan_count:     equ cells + 2   ; 16 bits: whole scans done
lpen_timeouts:  equ cells + 4   ; update cycles that did not complete
keys_now:       equ cells + 16  ; 8 bytes: key k is bit k AND 7 of byte k / 8
keys_prev:      equ cells + 24  ; the same for the scan before
cells_end:      equ cells + 32
typed:          equ 0x0200      ; the typed buffer, up to typed_max characters
typed_max:      equ 0x0E00

key_shift:      equ 63
idle_key_addr:  equ 58 * 16     ; light-pen address of key 58, which no key presses
rest_loops:     equ 2600        ; 26 T-states each: about 20 ms at 3.375 MHz

	org 0x8000
	di
	ld sp,0x8000
	ld hl,cells
	ld de,cells + 1
	ld bc,cells_end - cells - 1
	ld (hl),0
	ldir
	call crtc_setup

main_loop:
	call scan_keys
	call new_keys
	ld bc,rest_loops
rest:
	dec bc
	ld a,b
	or c
	jr nz,rest
	jr main_loop

	include "crtc_setup.inc"
	include "keyscan.inc"
	include "typed_log.inc"

; C = key number of a key that went down; keeps every register.
key_pressed:
	push af
	push bc
	push de
	push hl
	ld a,(keys_now + key_shift / 8)
	bit key_shift & 7,a
	ld hl,key_chars
	jr z,key_pressed_plain
	ld hl,key_chars_shifted
key_pressed_plain:
	ld b,0
	add hl,bc
	ld a,(hl)
	or a
	jr z,key_pressed_done           ; SHIFT itself
	ld b,a
	call log_char
key_pressed_done:
	pop hl
	pop de
	pop bc
	pop af
	ret

; (The assembler takes a string of more than one character only first in a db.)
key_chars:
	db "@abcdefghijklmnopqrstuvwxyz["
	db 0x5C
	db "]^_"                        ; 31 DEL
	db "0123456789:"
	db 0x3B
	db ",-./"
	db "__", 0x09, 0x5F, 0x0D, 0x5F, 0x5F   ; 48 ESC, BS, TAB, LF, RETURN, LOCK, BREAK
	db " _______", 0                ; 55 space, 56 to 62, 63 SHIFT
key_chars_shifted:
	db "`ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}~_"
	db "0!", 0x22
	db "#$%&", 0x27
	db "()*+<=>?"
	db "__", 0x09, 0x5F, 0x0D, 0x5F, 0x5F
	db " _______", 0

	ds 0xA000 - $, 0xFF
