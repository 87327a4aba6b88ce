; A test ROM at 0x8000 ("bas522a.rom" in a test's run folder) that reads the
; light-pen keyboard the way the Microbee's own BASIC does, and is busy
; between lines the way it is.
;
; The key routine (poll), one call:
; - With no key remembered: one status read; with bit 6 clear (the screen
;   refresh has passed no key that is down) an idle poll follows: R16 is read
;   and 0 written to port 0x0B. Nothing is returned.
; - Bit 6 set: port 0x0B = 1 (the light pen then sees update cycles only),
;   R17 is read (clears the flag), and keys 0x37 down to 0x00 are searched:
;   R18 (only when it changes) and R19 = 16 * key, a write of R31 starts an
;   update cycle, status bit 7 is awaited and bit 6 tested in the same read.
;   The flag is not cleared between these probes; the first hit ends the
;   search. Keys 0x38 to 0x3F (CTRL, SHIFT and the rest) are never searched.
; - The key found is decoded at once. A letter probes CTRL and then SHIFT; a
;   digit, a symbol or DEL probes SHIFT; RETURN and the other keys nothing.
;   Each probe: port 0x0B = 1, R18/R19, read R16, write R31, await bit 7,
;   test bit 6, port 0x0B = 0. So SHIFT counts only if it is down at the
;   instant the key is decoded. After decoding, R16 is read and port 0x0B = 0.
;   BREAK (key 54) gives 0x81; LOCK and keys 56 to 63 give 0x80.
; - The key is remembered with a repeat count of 100 changes of status bit 5
;   (vertical blanking), then 10 between repeats. While it is remembered a
;   call probes it up to 80 times: a hit means still held (nothing returned,
;   or the key again when its repeat is due); 80 misses in a row mean
;   released, and the search runs again at once in the same call.
;
; The line editor polls about every 1000 clocks. Each character it gets is
; kept in the typed log and shown on the screen (white on black, a row a
; line). At the prompt it first empties the type-ahead cell. RETURN ends the
; line, which then runs by its first character:
; - a digit (a numbered line): 38,500 clocks of work with no input or output;
; - "F" (a long command, as FOR ... NEXT): 3 s with a break check every 5 ms;
; - "K" (a program reading the keyboard function, as
;   10 A0$=KEY$:IF A0$<>"" THEN PRINT A0$; 20 GOTO 10): a loop of three
;   statements of about 1500 clocks, each after a break check; the first
;   reads the keyboard function (the type-ahead cell if it holds a key, which
;   it empties, else one call of the key routine), the second keeps what it
;   got in the typed log;
; - anything else (a direct command): three break checks 10,400 clocks apart.
; Then the prompt. A break check is one call of the key routine: a key it
; returns goes into the type-ahead cell (over the one there), but CTRL+C or
; BREAK, which is kept in the typed log and breaks the command or the
; program; the keyboard function breaks on them too.

romread_port:   equ 0x0B        ; bit 0: the light pen sees update cycles only
crtc_addr:      equ 0x0C        ; write: register number; read: status
crtc_data:      equ 0x0D
colour_port:    equ 0x08        ; bit 6: colour RAM at 0xF800
screen:         equ 0xF000
colour_ram:     equ 0xF800
col_text:       equ 0x17        ; white on black

cells:          equ 0x0100
typed_count:    equ cells + 0   ; 16 bits: characters in the typed log
poll_count:     equ cells + 2   ; 16 bits: calls of the key routine, wrapping
held_key:       equ cells + 4   ; the key remembered, no_key for none
repeat_count:   equ cells + 5   ; changes of status bit 5 until the next repeat
last_vblank:    equ cells + 6   ; status bit 5 at the last look
ready:          equ cells + 7   ; 0xA5 once set up
cursor:         equ cells + 8   ; 16 bits: the screen cell of the next character
ahead:          equ cells + 10  ; the type-ahead cell, 0 when empty
line_first:     equ cells + 11  ; the first character of the line being edited, 0 for none
at_prompt:      equ cells + 12  ; 1 while the line editor waits, 0 while a line runs
cells_end:      equ cells + 13
typed:          equ 0x0200      ; the typed log, up to typed_max characters
typed_max:      equ 0x7000

no_key:         equ 0xFF
key_ctrl:       equ 0x39
key_shift:      equ 0x3F
ctrl_c:         equ 0x03
break_code:     equ 0x81
; Loops of the delay routine, 26 T-states each.
echo_loops:     equ 60          ; the echo of a character
idle_loops:     equ 30          ; the editor polls about every 1000 clocks
stored_loops:   equ 1480        ; 38,500 clocks: a numbered line tokenised and stored
direct_loops:   equ 396         ; 10,400 clocks between a direct command's break checks
command_loops:  equ 645         ; 5 ms between a long command's break checks
command_checks: equ 600         ; 3 s
statement_loops: equ 56         ; 1500 clocks: a statement of the keyboard loop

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

	jp prompt

; ---- The line editor ----

prompt:
	xor a
	ld (ahead),a                    ; a key a break check took is lost here
	ld (line_first),a
	inc a
	ld (at_prompt),a
editor:
	call poll
	or a
	jr nz,editor_key
	ld de,idle_loops
	call delay
	jr editor
editor_key:
	call keep_char
	cp 0x0D
	jr z,line_done
	ld b,a
	ld a,(line_first)
	or a
	jr nz,editor
	ld a,b
	ld (line_first),a
	jr editor

line_done:
	xor a
	ld (at_prompt),a
	ld a,(line_first)
	cp '0'
	jr c,direct
	cp '9' + 1
	jr c,numbered
	cp 'F'
	jr z,long_command
	cp 'K'
	jr z,key_loop
direct:
	ld b,3
direct_next:
	push bc
	ld de,direct_loops
	call delay
	call break_check
	pop bc
	jr c,prompt
	djnz direct_next
	jr prompt

numbered:
	ld de,stored_loops
	call delay
	jr prompt

long_command:
	ld bc,command_checks
long_command_next:
	push bc
	ld de,command_loops
	call delay
	call break_check
	pop bc
	jr c,prompt
	dec bc
	ld a,b
	or c
	jr nz,long_command_next
	jr prompt

key_loop:
	call break_check
	jp c,prompt
	ld de,statement_loops
	call delay
	call key_function
	cp ctrl_c
	jr z,key_loop_break
	cp break_code
	jr z,key_loop_break
	ld c,a
	push bc
	call break_check
	pop bc
	jp c,prompt
	ld de,statement_loops
	call delay
	ld a,c
	or a
	call nz,keep_char
	call break_check
	jp c,prompt
	ld de,statement_loops
	call delay
	jr key_loop
key_loop_break:
	call keep_char
	jp prompt

; One call of the key routine before a statement: carry set for a break
; (CTRL+C or BREAK).
break_check:
	call poll
	or a
	ret z                           ; carry clear
	cp ctrl_c
	jr z,break_found
	cp break_code
	jr z,break_found
	ld (ahead),a
	or a
	ret
break_found:
	call keep_char
	scf
	ret

; The keyboard function: A = the key in the type-ahead cell (which it
; empties), or what one call of the key routine returns (0 for none).
key_function:
	ld a,(ahead)
	or a
	jr z,poll
	ld b,a
	xor a
	ld (ahead),a
	ld a,b
	ret

; DE = loops of 26 T-states.
delay:
	dec de
	ld a,d
	or e
	jr nz,delay
	ret

; A = character: kept in the typed log and echoed. Keeps A and C.
keep_char:
	push af
	push bc
	ld b,a
	call log_char
	call echo
	ld de,echo_loops
	call delay
	pop bc
	pop af
	ret

	include "crtc_setup.inc"
	include "typed_log.inc"

; ---- The key routine ----

poll:
	ld hl,(poll_count)
	inc hl
	ld (poll_count),hl
	ld a,(held_key)
	cp no_key
	jr nz,poll_held
	in a,(crtc_addr)
	bit 6,a
	jr nz,search
	ld a,16                         ; the idle poll
	out (crtc_addr),a
	in a,(crtc_data)                ; reading R16 clears the light-pen flag
	xor a
	out (romread_port),a
	ret                             ; A = 0: nothing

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
	jr z,poll_none
	ld (hl),a
	ld hl,repeat_count
	dec (hl)
	jr nz,poll_none
	ld (hl),10
	jr decode
poll_none:
	xor a
	ret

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
	ret                             ; A = 0: nothing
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

; C = key number: A = its character.
decode:
	ld a,c
	or a
	jr z,decode_symbol              ; 0 @
	cp 27
	jr c,decode_letter
	cp 48
	jr c,decode_symbol              ; 27 to 47: [ \ ] ^ DEL, digits and punctuation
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
	jr z,decoded                    ; CTRL: the control code 1 to 26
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
decoded:
	ld b,a
	ld a,16
	out (crtc_addr),a
	in a,(crtc_data)
	xor a
	out (romread_port),a
	ld a,b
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

; Characters of keys 0 to 63 without and with SHIFT; 0x80 for a key without
; one, 0x81 for BREAK. SHIFT+DEL is the underscore.
; (The assembler takes a string of more than one character only first in a db.)
key_chars:
	db "@abcdefghijklmnopqrstuvwxyz["
	db 0x5C
	db "]^", 0x7F
	db "0123456789:"
	db 0x3B
	db ",-./"
	db 0x1B, 0x08, 0x09, 0x0A, 0x0D, 0x80, 0x81   ; 48 ESC, BS, TAB, LF, RETURN, LOCK, BREAK
	db " ", 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80   ; 55 space, 56 to 63
key_chars_shifted:
	db "`ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}~_"
	db "0!", 0x22
	db "#$%&", 0x27
	db "()*+<=>?"
	db 0x1B, 0x08, 0x09, 0x0A, 0x0D, 0x80, 0x81
	db " ", 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80

	ds 0xA000 - $, 0xFF
