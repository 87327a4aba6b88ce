; A test ROM at 0x8000 ("bas522a.rom" in a test's run folder) whose key
; routine reads the light-pen keyboard the way the Microbee's own BASIC does:
;
; - With no key remembered, a poll only looks at status bit 6, which the
;   screen refresh sets when it passes the address of a key that is down.
; - Bit 6 set: port 0x0B = 1 (the light pen then sees update cycles only),
;   R17 is read (clears the flag), and keys 0x37 down to 0x00 are searched:
;   R18 (only when it changes) and R19 = 16 * key, a write of R31 starts an
;   update cycle, status bit 7 is awaited and bit 6 tested in the same read.
;   The flag is not cleared between these probes; the first hit ends the
;   search. Keys 0x38 to 0x3F (CTRL, SHIFT and the rest) are never searched.
; - The key found is decoded at once. A letter probes CTRL and then SHIFT, a
;   digit or symbol SHIFT, each by one probe (port 0x0B = 1, R18/R19, read R16,
;   write R31, await bit 7, test bit 6, port 0x0B = 0). So SHIFT counts only
;   if it is down at the instant the key is decoded.
; - The key is remembered with a repeat count of 100 changes of status bit 5
;   (vertical blanking), then 10 between repeats. While it is remembered a
;   poll probes it up to 80 times: a hit means still held; 80 misses in a row
;   mean released, and the search runs again at once.
; - Each decoded character is echoed (a short wait) and stored in the typed
;   buffer and shown on the screen (white on black, a row a line); RETURN
;   then runs a "command" for about 30 ms without polling.

romread_port:   equ 0x0B        ; bit 0: the light pen sees update cycles only
crtc_addr:      equ 0x0C        ; write: register number; read: status
crtc_data:      equ 0x0D
colour_port:    equ 0x08        ; bit 6: colour RAM at 0xF800
screen:         equ 0xF000
colour_ram:     equ 0xF800
col_text:       equ 0x17        ; white on black

cells:          equ 0x0100
typed_count:    equ cells + 0   ; 16 bits: characters in the typed buffer
poll_count:     equ cells + 2   ; 16 bits: polls done, wrapping
held_key:       equ cells + 4   ; the key remembered, no_key for none
repeat_count:   equ cells + 5   ; changes of status bit 5 until the next repeat
last_vblank:    equ cells + 6   ; status bit 5 at the last look
ready:          equ cells + 7   ; 0xA5 once set up
cursor:         equ cells + 8   ; 16 bits: the screen cell of the next character
cells_end:      equ cells + 10
typed:          equ 0x0200      ; the typed buffer, up to typed_max characters
typed_max:      equ 0x0E00

no_key:         equ 0xFF
key_ctrl:       equ 0x39
key_shift:      equ 0x3F
key_return:     equ 0x34
echo_loops:     equ 60          ; 26 T-states each: the echo of a character
command_loops:  equ 3900        ; about 30 ms at 3.375 MHz

	org 0x8000
	di
	ld sp,0x8000
	ld hl,cells
	ld de,cells + 1
	ld bc,cells_end - cells - 1
	ld (hl),0
	ldir
	ld a,no_key
	ld (held_key),a
	call crtc_setup
	ld a,10
	out (crtc_addr),a
	ld a,0x20                       ; no cursor
	out (crtc_data),a
	xor a
	out (romread_port),a
	ld hl,screen
	ld de,screen + 1
	ld bc,0x7FF
	ld (hl),' '
	ldir
	ld a,0x40
	out (colour_port),a
	ld hl,colour_ram
	ld de,colour_ram + 1
	ld bc,0x3FF
	ld (hl),col_text
	ldir
	xor a
	out (colour_port),a
	ld a,0xA5
	ld (ready),a

main_loop:
	call poll
	ld hl,(poll_count)
	inc hl
	ld (poll_count),hl
	jr main_loop

	include "crtc_setup.inc"

poll:
	ld a,(held_key)
	cp no_key
	jr nz,poll_held
	in a,(crtc_addr)
	bit 6,a
	ret z
	jr search

poll_held:
	ld c,a
	ld b,80
poll_held_next:
	call probe_key
	jr c,poll_still_held
	djnz poll_held_next
	ld a,no_key                     ; released: search again at once
	ld (held_key),a
	jr search

poll_still_held:
	in a,(crtc_addr)
	and 0x20
	ld hl,last_vblank
	cp (hl)
	ret z
	ld (hl),a
	ld hl,repeat_count
	dec (hl)
	ret nz
	ld (hl),10
	jr decode

; Keys 0x37 down to 0x00, with the light-pen flag cleared once before.
search:
	ld a,1
	out (romread_port),a
	ld a,17
	out (crtc_addr),a
	in a,(crtc_data)                ; reading R17 clears the light-pen flag
	ld c,0x37
	ld d,0xFF                       ; R18 as last written
search_next:
	call key_addr_high
	cp d
	jr z,search_low
	ld d,a
	ld a,18
	out (crtc_addr),a
	ld a,d
	out (crtc_data),a
search_low:
	call set_key_addr_low
	call update_cycle
	jr c,search_hit
	dec c
	jp p,search_next
	xor a
	out (romread_port),a
	ret
search_hit:
	xor a
	out (romread_port),a
	ld a,c
	ld (held_key),a
	ld a,100
	ld (repeat_count),a
	in a,(crtc_addr)
	and 0x20
	ld (last_vblank),a
	; on into decode with C = the key

; C = key number: its character into the typed buffer.
decode:
	ld a,c
	or a
	jr z,decode_symbol              ; 0 @
	cp 27
	jr c,decode_letter
	cp 31
	jr c,decode_symbol              ; 27 to 30 [ \ ] ^
	cp 32
	jr c,decode_plain               ; 31 DEL
	cp 48
	jr c,decode_symbol              ; 32 to 47 digits and punctuation
decode_plain:
	ld hl,key_chars
	jr decode_lookup
decode_letter:
	push bc
	ld c,key_ctrl
	call probe_key
	sbc a,a
	ld e,a                          ; 0xFF with CTRL
	ld c,key_shift
	call probe_key
	pop bc
	ld a,c
	inc e
	jr z,store_char                 ; CTRL: the control code 1 to 26
	ld hl,key_chars
	jr nc,decode_lookup
	ld hl,key_chars_shifted
	jr decode_lookup
decode_symbol:
	push bc
	ld c,key_shift
	call probe_key
	pop bc
	ld hl,key_chars
	jr nc,decode_lookup
	ld hl,key_chars_shifted
decode_lookup:
	ld b,0
	add hl,bc
	ld a,(hl)
store_char:
	ld b,a
	ld hl,(typed_count)
	ld de,typed_max
	or a
	sbc hl,de
	jr nc,store_done                ; the buffer is full
	add hl,de
	ex de,hl
	ld hl,typed
	add hl,de
	ld (hl),b
	inc de
	ld (typed_count),de
store_done:
	call echo
	ld de,echo_loops
	ld a,b
	cp 0x0D
	jr nz,busy
	ld de,command_loops
busy:
	dec de
	ld a,d
	or e
	jr nz,busy
	ret

; B = character: shown at the cursor, which RETURN moves to the next row.
echo:
	ld hl,(cursor)
	ld a,b
	cp 0x0D
	jr z,echo_return
	cp 0x20
	ret c                           ; control characters show nothing
	cp 0x7F
	ret nc
	ld de,screen
	add hl,de
	ld (hl),a
	ld hl,(cursor)
	inc hl
	jr echo_done
echo_return:
	ld de,64
	add hl,de
	ld a,l
	and 0xC0
	ld l,a
echo_done:
	ld a,h
	and 0x03
	ld h,a
	ld (cursor),hl
	ret

; C = key number: one probe of it; carry set when it is down. Keeps BC, DE, HL.
probe_key:
	ld a,1
	out (romread_port),a
	ld a,18
	out (crtc_addr),a
	call key_addr_high
	out (crtc_data),a
	call set_key_addr_low
	ld a,16
	out (crtc_addr),a
	in a,(crtc_data)                ; reading R16 clears the light-pen flag
	call update_cycle
	ld a,0
	out (romread_port),a            ; neither touches the carry
	ret

; C = key number: A = the high byte of its light-pen address, 16 * key.
key_addr_high:
	ld a,c
	rrca
	rrca
	rrca
	rrca
	and 0x0F
	ret

; C = key number: R19 = the low byte of its light-pen address.
set_key_addr_low:
	ld a,19
	out (crtc_addr),a
	ld a,c
	rlca
	rlca
	rlca
	rlca
	and 0xF0
	out (crtc_data),a
	ret

; One update cycle at the address in R18/R19: a write of R31 asks for it;
; status bit 7 says it is done, and bit 6 of that same read goes into carry.
update_cycle:
	ld a,31
	out (crtc_addr),a
	out (crtc_data),a
update_wait:
	in a,(crtc_addr)
	rla
	jr nc,update_wait
	rla
	ret

; Characters of keys 0 to 63 without and with SHIFT; "_" for a key without one.
; (The assembler takes a string of more than one character only first in a db.)
key_chars:
	db "@abcdefghijklmnopqrstuvwxyz["
	db 0x5C
	db "]^", 0x7F
	db "0123456789:"
	db 0x3B
	db ",-./"
	db 0x1B, 0x08, 0x09, 0x0A, 0x0D, 0x5F, 0x5F   ; 48 ESC, BS, TAB, LF, RETURN, LOCK, BREAK
	db " ________"                  ; 55 space, 56 to 63
key_chars_shifted:
	db "`ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}~", 0x7F
	db "0!", 0x22
	db "#$%&", 0x27
	db "()*+<=>?"
	db 0x1B, 0x08, 0x09, 0x0A, 0x0D, 0x5F, 0x5F
	db " ________"

	ds 0xA000 - $, 0xFF
