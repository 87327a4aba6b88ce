; Vantroop boot ROM at 0x8000 ("bas522a.rom", 8 KB).
;
; After power-on or RESET the machine runs NOPs from 0x0000 up to 0x7FFF and
; then goes on here, at 0x8000, with interrupts off. The ROM clears the screen
; with colour variables that a cold start has not written yet, copies the
; character ROM inverted into PCG RAM, tests for the colour board, programs
; the CRT controller for 64x16 characters, fills the screen, the colours and
; two PCG characters, beeps, prints a line, and then scans the keyboard through the
; light pen for ever, echoing each new key on the screen with a short beep.
; RETURN prints the typed line; TAB and LINEFEED save it to cassette in the
; header tape format (data at 300 or 1200 baud). The cells at 0x0100 (boot_rom.h) let a test
; follow what it does without reading the screen.
	include "romtags.inc"

; ---- I/O ports (only the low byte of the port address counts) ----
pio_a_data:     equ 0x00        ; printer data
pio_a_ctrl:     equ 0x01
pio_b_data:     equ 0x02        ; bit 6 speaker, bit 1 cassette out, bit 0 cassette in
pio_b_ctrl:     equ 0x03
colour_port:    equ 0x08        ; bit 6: colour RAM at 0xF800; bits 3-1 background intensity
colour_switch:  equ 0x40
romread_port:   equ 0x0B        ; bit 0: character ROM at 0xF000; light pen sees update cycles only
crtc_addr:      equ 0x0C        ; write: register number; read: status
crtc_data:      equ 0x0D

crtc_update_done: equ 7         ; status bits
crtc_lpen_full:   equ 6

speaker_bit:    equ 0x40

; ---- memory ----
screen:         equ 0xF000      ; 2 KB of screen cells; 64x16 shows the first 1024
pcg_ram:        equ 0xF800      ; rows of characters 0x80 to 0xFF, 16 bytes each
colour_ram:     equ 0xF800      ; while the colour switch is set
stack_top:      equ 0x8000

screen_cells:   equ 64 * 16
input_start:    equ 64 * 3      ; typed text goes to rows 3 to 15
char_rom_size:  equ 0x800       ; at 0xF000 while the ROM read latch is set

; ---- variables kept over RESET; a cold start reads them as power-on left
; them, before anything has written them ----
warm_mark:      equ 0x0097      ; 2 bytes: warm_mark_value once booted since power-on
colour_flag:    equ 0x0099      ; 0: no colour board
colour_port_value: equ 0x009A   ; port 0x08 with the colour switch clear
colour_byte:    equ 0x009B      ; colour of a cleared cell
warm_mark_value: equ 0x5654     ; "TV"

; ---- RAM cells for tests (keep boot_rom.h in step) ----
cells:          equ 0x0100
boot_state:     equ cells + 0   ; 0 while starting, boot_ready once set up
boot_count:     equ cells + 1   ; boots since power-on (RAM survives RESET)
rom_tags:       equ cells + 2   ; bit 0: tag of ROM B seen, bit 1: tag of ROM E seen
last_key:       equ cells + 3   ; key number of the last new key, 0xFF before any
last_char:      equ cells + 4   ; its character (0x0D return, 0x08 backspace)
key_count:      equ cells + 5   ; new keys that gave a character
scan_count:     equ cells + 6   ; 16 bits: whole keyboard scans done
prn_status:     equ cells + 8   ; prn_none, prn_printed or prn_timed_out
prn_count:      equ cells + 9   ; bytes the printer has taken
beep_count:     equ cells + 10  ; beeps sounded
lpen_timeouts:  equ cells + 11  ; update cycles that did not complete
cursor:         equ cells + 12  ; 16 bits: screen cell of the next character
line_len:       equ cells + 14  ; characters in line_buf
prn_ack:        equ cells + 15  ; set by the printer interrupt
keys_now:       equ cells + 16  ; 8 bytes: key k is bit k AND 7 of byte k / 8
keys_prev:      equ cells + 24  ; the same for the scan before
line_buf:       equ cells + 32  ; 64 bytes: the line typed since the last RETURN
tape_saves:     equ cells + 96  ; recordings saved to cassette
tape_speed:     equ cells + 97  ; 0: bits at 300 baud, 1: at 1200 baud
tape_header:    equ cells + 98  ; 16 bytes: the header of the recording being saved
cells_end:      equ cells + 114

boot_ready:     equ 0xA5
prn_none:       equ 0
prn_printed:    equ 1
prn_timed_out:  equ 2

line_max:       equ 64
key_shift:      equ 63
key_tab:        equ 50          ; saves the line at 300 baud
key_linefeed:   equ 51          ; saves it at 1200 baud
idle_key_addr:  equ 58 * 16     ; light-pen address of key 58, which no key presses
prn_timeout:    equ 2048        ; polls of about 50 T-states: about 30 ms

; Beeps: one period takes 57 + 26 * count T-states (3.38 MHz clock).
boot_beep_half: equ 128         ; about 1 kHz
boot_beep_len:  equ 100         ; periods: 0.1 s
key_beep_half:  equ 63          ; about 2 kHz
key_beep_len:   equ 30          ; periods: 15 ms

int_table:      equ 0x9F00      ; IM 2 table: I = 0x9F

	org 0x8000
	di
	ld sp,stack_top
	call clear_screen               ; with the colour variables as RAM holds them
	call pcg_inverse
	xor a
	ld (boot_state),a
	ld hl,(warm_mark)               ; no mark: the first boot since power-on
	ld de,warm_mark_value
	or a
	sbc hl,de
	jr z,boot_counted
	ld (warm_mark),de
	ld (boot_count),a
boot_counted:
	ld hl,boot_count
	inc (hl)
	ld hl,rom_tags                  ; every other cell starts at 0
	ld de,rom_tags + 1
	ld bc,cells_end - rom_tags - 1
	ld (hl),0
	ldir
	ld a,0xFF
	ld (last_key),a

	call colour_test
	call crtc_setup
	call screen_setup
	call pio_setup
	ld a,int_table >> 8
	ld i,a
	im 2
	ei

	ld h,boot_beep_half
	ld de,boot_beep_len
	call beep
	ld hl,banner_text
	ld b,banner_len
	call print_line
	ld hl,input_start
	call set_cursor
	ld a,boot_ready
	ld (boot_state),a

main_loop:
	call scan_keys
	call new_keys
	jr main_loop

; ---- CRT controller ----
	include "crtc_setup.inc"

; HL = screen cell: moves the cursor there, starting again at the top of the
; input area (cleared) once it runs off the screen.
set_cursor:
	ld a,h
	cp screen_cells >> 8
	jr c,set_cursor_cell
	ld hl,screen + input_start
	ld de,screen + input_start + 1
	ld bc,screen_cells - input_start - 1
	ld (hl),' '
	ldir
	ld hl,input_start
set_cursor_cell:
	ld (cursor),hl
	ld a,14
	out (crtc_addr),a
	ld a,h
	out (crtc_data),a
	ld a,15
	out (crtc_addr),a
	ld a,l
	out (crtc_data),a
	ret

; ---- screen, colours, PCG ----
col_text:       equ 0x17        ; white on black (foreground 0x3F)
col_banner:     equ 0x36        ; yellow on dark blue
col_pcg_a:      equ 0x13        ; cyan
col_pcg_b:      equ 0x14        ; red
col_hint:       equ 0x12        ; green

; All 2048 screen cells blank; with a colour board the first 1024 colour
; cells take colour_byte. Without one (colour_flag 0) it leaves the colour
; switch set, which only a colour board would notice.
clear_screen:
	ld hl,screen
	ld de,screen + 1
	ld bc,0x7FF
	ld (hl),' '
	ldir
	ld a,(colour_port_value)
	out (colour_port),a
	or colour_switch
	out (colour_port),a
	ld a,(colour_flag)
	or a
	ret z
	ld hl,colour_ram
	ld de,colour_ram + 1
	ld bc,screen_cells - 1
	ld a,(colour_byte)
	ld (hl),a
	ldir
	ld a,(colour_port_value)        ; PCG RAM back at 0xF800
	out (colour_port),a
	ret

; The character ROM, inverted, to 0xF800: the glyphs of characters 0x80 to 0xFF.
pcg_inverse:
	ld a,1
	out (romread_port),a
	ld hl,screen
	ld de,pcg_ram
	ld bc,char_rom_size
pcg_inverse_next:
	ld a,(hl)
	cpl
	ld (de),a
	inc hl
	inc de
	dec bc
	ld a,b
	or c
	jr nz,pcg_inverse_next
	xor a
	out (romread_port),a
	ret

; Colour RAM in, 0 written at 0xFFFF, PCG RAM in, 0xFFFF read back: without a
; colour board the 0 went to PCG RAM, with one PCG RAM still holds its
; inverted glyph row. The result and the colours of later clears are kept.
colour_test:
	ld a,colour_switch
	out (colour_port),a
	xor a
	ld (0xFFFF),a
	out (colour_port),a
	ld a,(0xFFFF)
	ld (colour_flag),a
	xor a
	ld (colour_port_value),a
	ld a,col_text
	ld (colour_byte),a
	ret

screen_setup:
	call clear_screen
	ld a,(colour_flag)
	or a
	jr z,screen_setup_pcg
	ld a,(colour_port_value)        ; colour RAM in at 0xF800
	or colour_switch
	out (colour_port),a
	ld hl,colour_ram
	ld b,64
	ld a,col_banner
	call fill
	ld hl,colour_ram + 64 + 4
	ld (hl),col_pcg_a
	inc hl
	ld (hl),col_pcg_b
	ld hl,colour_ram + 128
	ld b,64
	ld a,col_hint
	call fill
	ld a,(colour_port_value)        ; PCG RAM back at 0xF800
	out (colour_port),a

screen_setup_pcg:
	ld hl,rom_b_pcg_rows            ; characters 0x80 and 0x81 from ROM B
	ld de,pcg_ram
	ld bc,pcg_row_bytes
	ldir

	ld hl,banner_text
	ld de,screen + 1
	call put_text
	ld hl,pcg_text
	ld de,screen + 64
	call put_text
	ld hl,hint_text
	ld de,screen + 128
	call put_text

	ld hl,(rom_b_base)              ; which ROM pages show their tags
	ld de,rom_b_tag
	or a
	sbc hl,de
	ld a,'-'
	jr nz,rom_b_shown
	ld hl,rom_tags
	set 0,(hl)
	ld a,'B'
rom_b_shown:
	ld (screen + 64 + 14),a
	ld hl,(rom_e_base)
	ld de,rom_e_tag
	or a
	sbc hl,de
	ld a,'-'
	jr nz,rom_e_shown
	ld hl,rom_tags
	set 1,(hl)
	ld a,'E'
rom_e_shown:
	ld (screen + 64 + 15),a
	ret

; HL = first cell, B = count, A = byte
fill:
	ld (hl),a
	inc hl
	djnz fill
	ret

; HL = zero-ended text, DE = first screen cell
put_text:
	ld a,(hl)
	or a
	ret z
	ld (de),a
	inc hl
	inc de
	jr put_text

banner_text:
	db "Vantroop boot ROM"
banner_len:     equ $ - banner_text
	db 0
pcg_text:
	db "PCG "
	db 0x80, 0x81
	db "  ROMs A"
	db 0
hint_text:
	db "Type keys, RETURN prints the line."
	db 0

; ---- PIO: port A printer with interrupts, port B bit control ----
pio_setup:
	ld a,0x08                       ; vector of port A: int_table + 8
	out (pio_a_ctrl),a
	ld a,0x0F                       ; mode 0: output with ARDY/ASTB handshake
	out (pio_a_ctrl),a
	ld a,0x87                       ; interrupt when the printer's strobe ends a byte
	out (pio_a_ctrl),a
	ld a,0xCF                       ; port B mode 3: bit control
	out (pio_b_ctrl),a
	ld a,0xBD                       ; bits 6 and 1 are outputs, the rest inputs
	out (pio_b_ctrl),a
	ld a,0x07                       ; no interrupts from port B
	out (pio_b_ctrl),a
	xor a                           ; speaker and cassette output low
	out (pio_b_data),a
	ret

printer_isr:
	push af
	ld a,1
	ld (prn_ack),a
	pop af
	ei
	reti

; An acknowledge that finds no request pending reads vector 0.
spurious_isr:
	ei
	reti

; HL = text, B = length (0 allowed): prints it and CR LF. Stops at the first
; byte that no printer takes, leaving prn_status at prn_timed_out.
print_line:
	ld a,b
	or a
	jr z,print_end_of_line
print_line_next:
	ld a,(hl)
	call print_byte
	ret c
	inc hl
	djnz print_line_next
print_end_of_line:
	ld a,0x0D
	call print_byte
	ret c
	ld a,0x0A
	call print_byte
	ret c
	ld a,prn_printed
	ld (prn_status),a
	ret

; A = byte; carry set when the printer did not take it in time.
print_byte:
	push bc
	ld c,a
	di                              ; no acknowledge between clearing the flag and the write
	xor a
	ld (prn_ack),a
	ld a,c
	out (pio_a_data),a
	ei
	ld bc,prn_timeout
print_byte_wait:
	ld a,(prn_ack)
	or a
	jr nz,print_byte_taken
	dec bc
	ld a,b
	or c
	jr nz,print_byte_wait
	ld a,prn_timed_out
	ld (prn_status),a
	pop bc
	scf
	ret
print_byte_taken:
	ld a,(prn_count)
	inc a
	ld (prn_count),a
	pop bc
	or a
	ret

; ---- speaker ----
; H = half-period count, DE = periods
beep:
	ld a,(beep_count)
	inc a
	ld (beep_count),a
beep_period:
	ld a,speaker_bit
	out (pio_b_data),a
	ld b,h
beep_high:
	djnz beep_high
	xor a
	out (pio_b_data),a
	ld b,h
beep_low:
	djnz beep_low
	dec de
	ld a,d
	or e
	jr nz,beep_period
	ret

; ---- keyboard ----
	include "keyscan.inc"

; C = key number; keeps every register. SHIFT counts when it is down in the
; same scan.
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
	jr z,key_pressed_control        ; SHIFT, CTRL and the like
	ld b,a
	ld a,c
	ld (last_key),a
	ld a,b
	ld (last_char),a
	ld hl,key_count
	inc (hl)
	call echo
	ld h,key_beep_half
	ld de,key_beep_len
	call beep
key_pressed_done:
	pop hl
	pop de
	pop bc
	pop af
	ret

key_pressed_control:
	ld a,c
	cp key_tab
	ld a,0                          ; speed byte of the header: data at 300 baud
	jr z,key_pressed_save
	ld a,c
	cp key_linefeed
	jr nz,key_pressed_done
	ld a,1                          ; data at 1200 baud
key_pressed_save:
	call tape_save
	jr key_pressed_done

; B = character: shows it, or handles return and backspace.
echo:
	ld a,b
	cp 0x0D
	jr z,echo_return
	cp 0x08
	jr z,echo_backspace
	ld a,(line_len)
	cp line_max
	ret nc
	ld e,a
	ld d,0
	ld hl,line_buf
	add hl,de
	ld (hl),b
	inc a
	ld (line_len),a
	ld hl,(cursor)
	push hl
	ld de,screen
	add hl,de
	ld (hl),b
	pop hl
	inc hl
	jp set_cursor

echo_backspace:
	ld a,(line_len)
	or a
	ret z
	dec a
	ld (line_len),a
	ld hl,(cursor)
	ld de,input_start
	or a
	sbc hl,de
	ret z                           ; the line wrapped over the top: keep the cursor
	add hl,de
	dec hl
	push hl
	ld de,screen
	add hl,de
	ld (hl),' '
	pop hl
	jp set_cursor

echo_return:
	ld hl,line_buf
	ld a,(line_len)
	ld b,a
	call print_line
	xor a
	ld (line_len),a
	ld hl,(cursor)                  ; start of the next row
	ld a,l
	and 0xC0
	ld l,a
	ld de,64
	add hl,de
	jp set_cursor

; Characters of keys 0 to 63, without and with SHIFT; 0 = no character.
key_chars:
	db "@abcdefghijklmnopqrstuvwxyz["
	db 0x5C
	db "]^"
	db 0x08                         ; 31 DEL
	db "0123456789:"
	db 0x3B
	db ",-./"
	db 0, 0x08, 0, 0, 0x0D, 0, 0    ; 48 ESC, BS, TAB, LF, RETURN, LOCK, BREAK
	db ' ', 0, 0, 0, 0, 0, 0, 0, 0  ; 55 space, 57 CTRL, 63 SHIFT
key_chars_shifted:
	db "`ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}~"
	db 0x08
	db "0!"
	db 0x22
	db "#$%&"
	db 0x27
	db "()*+<=>?"
	db 0, 0x08, 0, 0, 0x0D, 0, 0
	db ' ', 0, 0, 0, 0, 0, 0, 0, 0

; ---- cassette output: PIO port B bit 1 ----
; A 0 bit is 4 cycles of about 1200 Hz (1 at 1200 baud), a 1 bit 8 cycles of
; about 2400 Hz (2 at 1200 baud); each cycle is a high then a low half and
; the line rests low. A byte is a start bit 0, the data bits least
; significant first and two stop bits 1.
tape_out_bit:   equ 0x02
; Half periods of 13 * count + 14 T-states high, 13 * count + 33 low; the
; work between two bits adds about 100 T-states to a low half, between two
; bytes about 220, which the tape's tolerance of the high tone allows.
tape_low_count:  equ 106        ; about 1400 T-states
tape_high_count: equ 44         ; about 600 T-states

tape_name:
	db "LINE", 0, 0
tape_type:      equ 'M'
tape_name_len:  equ 6

; A = speed byte (0 or 1): saves the typed line as a header-format recording
; named LINE: 64 bytes 0x00, 0x01, the header and its check at 300 baud, then
; the line as one block with its check at the chosen speed, and a 0x00.
tape_save:
	di                              ; exact half periods
	ld (tape_header + 13),a
	ld hl,tape_name
	ld de,tape_header
	ld bc,tape_name_len
	ldir
	ld a,tape_type
	ld (de),a
	ld a,(line_len)
	ld (tape_header + 7),a
	xor a
	ld (tape_header + 8),a
	ld hl,line_buf
	ld (tape_header + 9),hl         ; load address
	ld (tape_header + 11),hl        ; execute address
	ld (tape_header + 14),a         ; no auto-execute
	ld (tape_header + 15),a
	ld (tape_speed),a               ; the leader and header at 300 baud
	ld b,64
tape_save_leader:
	xor a
	call tape_byte
	djnz tape_save_leader
	ld a,0x01
	call tape_byte
	ld hl,tape_header
	ld b,16
	call tape_checked
	ld a,c
	call tape_byte
	ld a,(tape_header + 13)
	ld (tape_speed),a
	ld a,(line_len)                 ; a line is shorter than one 256-byte block
	or a
	jr z,tape_save_end
	ld b,a
	ld hl,line_buf
	call tape_checked
	ld a,c
	call tape_byte
tape_save_end:
	xor a
	call tape_byte
	xor a
	ld (tape_speed),a
	ld hl,tape_saves
	inc (hl)
	ei
	ret

; HL = bytes, B = count: saves them; C = their check (C := C - byte - 1 each).
tape_checked:
	ld c,0
tape_checked_next:
	ld a,(hl)
	call tape_byte
	ld a,c
	sub (hl)
	dec a
	ld c,a
	inc hl
	djnz tape_checked_next
	ret

; A = byte: saves its 11 bits. Uses only A and the alternate registers, so
; that the work between bits stays short.
tape_byte:
	exx
	ld l,a
	ld h,0x03                       ; the stop bits above the data
	add hl,hl                       ; and the start bit 0 below
	ld d,11
tape_byte_bit:
	srl h
	rr l                            ; the next bit into carry
	ld a,(tape_speed)
	jr c,tape_byte_one
	ld c,4
	or a
	jr z,tape_byte_zero
	ld c,1
tape_byte_zero:
	ld e,tape_low_count
	jr tape_cycle
tape_byte_one:
	ld c,8
	or a
	jr z,tape_byte_one_slow
	ld c,2
tape_byte_one_slow:
	ld e,tape_high_count
tape_cycle:                             ; E = half-period count, C = cycles
	ld a,tape_out_bit
	out (pio_b_data),a
	ld b,e
tape_cycle_high:
	djnz tape_cycle_high
	xor a
	out (pio_b_data),a
	ld b,e
tape_cycle_low:
	djnz tape_cycle_low
	dec c
	jr nz,tape_cycle
	dec d
	jr nz,tape_byte_bit
	exx
	ret

	ds int_table - $, 0xFF
	dw spurious_isr                 ; vector 0: no request pending
	dw spurious_isr
	dw spurious_isr
	dw spurious_isr
	dw printer_isr                  ; vector 8: PIO port A

	ds 0xA000 - $, 0xFF
