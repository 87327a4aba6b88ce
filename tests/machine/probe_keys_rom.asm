; A test ROM at 0x8000 ("bas522a.rom" in a test's run folder) that reads the
; light-pen keyboard the way the Microbee's own BASIC does, and is busy
; between lines the way it is, to the clock.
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
; The times below are Z80 clocks between the R16 reads of idle polls with no
; key down (the first of a command from the R16 read that ended the decode
; of its RETURN), exact to the clock: they are those the machine's BASIC
; was measured to make.
;
; The line editor makes an idle poll every 992 clocks. Each character it gets
; is kept in the typed log and shown on the screen (white on black, a row a
; line), and, but RETURN, in the line buffer. At the prompt it first empties
; the type-ahead cell. RETURN ends the line, which then runs by its first
; character:
; - a digit (a numbered line): 38,500 clocks of work with no input or output,
;   to the prompt's first poll;
; - "F" (FOR ... NEXT): N passes, N the last decimal number of the line (1
;   for none, no pass for 0), each begun by a break check: the first 12,181
;   clocks after RETURN, then 4,240 apart;
; - "K" (10 A0$=KEY$:IF A0$<>"" THEN PRINT A0$; / 20 GOTO 10), until a break:
;   a break check, 2,445 clocks to the keyboard function (the type-ahead cell
;   if it holds a key, which it empties, else one call of the key routine),
;   2,192 to the break check before the IF, 6,685 to the one before the GOTO,
;   3,194 back to the first; what the keyboard function got, when not 0, is
;   kept in the typed log and shown;
; - "M" and "H": the same with a statement after the IF's (as line 15) of
;   168,947 clocks ("M", as X0=LOG(7)) or 1,870,000 ("H") from its own break
;   check to the one before the GOTO;
; - "G" (10 PRINT I;:I=I+1:GOTO 10): a break check, 14,419 clocks (the PRINT;
;   58,600 for every 16th, which scrolls), a break check, 3,157, a break
;   check, 5,304, back; N passes, N the last number of the line (0 or none:
;   until a break). Nothing is drawn;
; - "L" (LIST): 30 break checks 114,000 clocks apart, the first 114,000 after RETURN;
; - "W" (a long command): 600 break checks 16,875 clocks (5 ms) apart, 3 s;
; - "E" (an error message): six break checks 10,400 clocks apart;
; - "Z" (the editor-assembler's editor): an editor that makes an idle poll
;   every 375 clocks and keeps and shows each character as the first does;
;   after RETURN a line that begins with "X" goes back to the BASIC prompt;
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
stack_top:      equ 0x8000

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
at_prompt:      equ cells + 12  ; 1 while the line editor waits, 2 in the second editor, 0 while a line runs
line_length:    equ cells + 13  ; characters in the line buffer
passes:         equ cells + 14  ; 16 bits: passes or break checks left of the line running
number:         equ cells + 16  ; 16 bits: the last decimal number of the line so far, wrapping
has_number:     equ cells + 18  ; 1 once the line has a digit
after_digit:    equ cells + 19  ; 1 while the last character was a digit
print_count:    equ cells + 20  ; PRINTs of the "G" line, wrapping
pass_step:      equ cells + 21  ; 16 bits: taken off passes after each "G" pass (0: until a break)
work:           equ cells + 23  ; 24 bits: clocks between a command's break checks, for wait_long
heavy:          equ cells + 26  ; 1 when the "K" loop has its heavy statement
heavy_time:     equ cells + 27  ; 24 bits: that statement's clocks, for wait_long
cells_end:      equ cells + 30
line:           equ 0x0120      ; the line buffer, up to line_max characters
line_max:       equ 0xE0
typed:          equ 0x0200      ; the typed log, up to typed_max characters
typed_max:      equ 0x7000

no_key:         equ 0xFF
key_ctrl:       equ 0x39
key_shift:      equ 0x3F
ctrl_c:         equ 0x03
break_code:     equ 0x81

; ---- Clocks ----
;
; Each time below is the sum of the T-states of the instructions between two
; R16 reads (the ROM and RAM pages have no wait states). wait and wait_long
; burn a count exactly, the loads before their call counted in it.
poll_to_read:   equ 17 + 109    ; from `call poll` to the idle poll's R16 read
read_to_return: equ 36          ; from that read to the key routine's return
check_to_read:  equ 17 + poll_to_read           ; from `call break_check` to its read
check_return:   equ read_to_return + 4 + 11     ; from the read to break_check's return
wait_min:       equ 195
echo_time:      equ 1500        ; the echo of a character, after it is shown

; From the R16 read that ends the decode of RETURN to line_done: the end of
; the decode 40, the editor 16, keep_char 17 + 26, the typed log 146, the
; echo of RETURN 133, echo_time, keep_char's end 30, the editor 19.
return_to_line_done: equ 40 + 16 + 17 + 26 + 146 + 133 + echo_time + 30 + 19
; line_done to each command, by its place in the chain of tests.
at_numbered:    equ return_to_line_done + 54
at_for:         equ return_to_line_done + 61 + 17
at_list:        equ return_to_line_done + 61 + 6 * 17
at_long:        equ return_to_line_done + 61 + 7 * 17
at_error:       equ return_to_line_done + 61 + 8 * 17
at_direct:      equ return_to_line_done + 61 + 9 * 17
; From `jp prompt` to the prompt's first R16 read.
prompt_to_read: equ 10 + 10 + 4 + 13 + 17 + 90 + 7 + 13 + poll_to_read
; repeat_checks: a command's set-up of it, and its jump, before the first
; count; between two break checks, beyond the count.
checks_setup:   equ 72 + 10
checks_apart:   equ check_return + 56 + 20 + 12 + check_to_read
for_setup:      equ 138 + 10

direct_checks:  equ 3
error_checks:   equ 6
list_checks:    equ 30
long_checks:    equ 600             ; 3 s, 5 ms apart

editor_wait:    equ 992 - (poll_to_read + read_to_return + 4 + 7 + 12)
numbered_wait:  equ 38500 - at_numbered - prompt_to_read
for_first:      equ 12181 - at_for - for_setup - check_to_read
for_work:       equ 4240 - checks_apart
list_first:     equ 114000 - at_list - checks_setup - check_to_read
list_work:      equ 114000 - checks_apart
long_first:     equ 16875 - at_long - checks_setup - check_to_read
long_work:      equ 16875 - checks_apart
error_first:    equ 10400 - at_error - checks_setup - check_to_read
direct_first:   equ 10400 - at_direct - checks_setup - check_to_read
direct_work:    equ 10400 - checks_apart
; The "K" loop, from the R16 read before each statement (the statements' own
; code, beyond the wait, is the number taken off).
key_to_function: equ 2445 - (check_return + 17 + 13 + 4 + 10 + 109)
function_to_if: equ 2192 - (read_to_return + 45 + check_to_read)
if_to_next:     equ 6685 - (check_return + 51 + check_to_read)
goto_to_top:    equ 3194 - (check_return + 12 + check_to_read)
heavy_extra:    equ check_return + 20 + check_to_read
log_statement:  equ 168947 - heavy_extra     ; as X0=LOG(7)
heavy_statement: equ 1870000 - heavy_extra
; The "G" loop.
print_wait:     equ 14419 - (check_return + 47 + check_to_read)
scroll_wait:    equ 58600 - (check_return + 52 + check_to_read)
add_wait:       equ 3157 - (check_return + check_to_read)
goto_wait:      equ 5304 - (check_return + 81 + check_to_read)

	org 0x8000
	di
	ld sp,stack_top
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
	ld sp,stack_top                 ; a break leaves calls unfinished
	xor a
	ld (ahead),a                    ; a key a break check took is lost here
	call new_line
	ld a,1
	ld (at_prompt),a
editor:
	call poll
	or a
	jr nz,editor_key
	ld de,editor_wait
	call wait
	jr editor
editor_key:
	call keep_char
	cp 0x0D
	jr z,line_done
	call line_char
	jr editor

; Each test costs the same whether it matches or not (jp), so that every
; command starts at a fixed time after RETURN.
line_done:
	xor a
	ld (at_prompt),a
	ld a,(line_first)
	sub '0'
	cp 10
	jp c,numbered
	add a,'0'
	cp 'F'
	jp z,for_next
	cp 'K'
	jp z,key_program
	cp 'M'
	jp z,key_program_log
	cp 'H'
	jp z,key_program_heavy
	cp 'G'
	jp z,print_program
	cp 'L'
	jp z,list
	cp 'W'
	jp z,long_command
	cp 'E'
	jp z,error_message
	cp 'Z'
	jp z,second_editor
direct:
	ld hl,direct_checks
	ld (passes),hl
	ld a,direct_work >> 16
	ld (work + 2),a
	ld hl,direct_work & 0xFFFF
	ld (work),hl
	ld c,direct_first >> 16
	ld de,direct_first & 0xFFFF
	jp repeat_checks

error_message:
	ld hl,error_checks
	ld (passes),hl
	ld a,direct_work >> 16
	ld (work + 2),a
	ld hl,direct_work & 0xFFFF
	ld (work),hl
	ld c,error_first >> 16
	ld de,error_first & 0xFFFF
	jp repeat_checks

list:
	ld hl,list_checks
	ld (passes),hl
	ld a,list_work >> 16
	ld (work + 2),a
	ld hl,list_work & 0xFFFF
	ld (work),hl
	ld c,list_first >> 16
	ld de,list_first & 0xFFFF
	jp repeat_checks

long_command:
	ld hl,long_checks
	ld (passes),hl
	ld a,long_work >> 16
	ld (work + 2),a
	ld hl,long_work & 0xFFFF
	ld (work),hl
	ld c,long_first >> 16
	ld de,long_first & 0xFFFF
	jp repeat_checks

; No branch before the first pass but for TO 0, so the first break check
; comes at a fixed time.
for_next:
	ld hl,(number)
	ld a,(has_number)
	xor 1
	ld e,a
	ld d,0
	add hl,de                       ; no number: 1
	ld a,h
	or l
	jp z,prompt                     ; TO 0: no pass
	ld (passes),hl
	ld a,for_work >> 16
	ld (work + 2),a
	ld hl,for_work & 0xFFFF
	ld (work),hl
	ld c,for_first >> 16
	ld de,for_first & 0xFFFF
	jp repeat_checks

; `passes` break checks, the first after C:DE clocks, then `work` apart; then the prompt.
repeat_checks:
	call wait_long
repeat_check:
	call break_check
	ld hl,(passes)
	dec hl
	ld (passes),hl
	ld a,h
	or l
	jp z,prompt
	ld a,(work + 2)
	ld c,a
	ld de,(work)
	call wait_long
	jr repeat_check

numbered:
	ld de,numbered_wait
	call wait
	jp prompt

; 10 A0$=KEY$:IF A0$<>"" THEN PRINT A0$; (15 a heavy statement) 20 GOTO 10
key_program:
	xor a
	ld (heavy),a
	jr key_loop
key_program_log:
	ld a,log_statement >> 16
	ld hl,log_statement & 0xFFFF
	jr key_program_with
key_program_heavy:
	ld a,heavy_statement >> 16
	ld hl,heavy_statement & 0xFFFF
key_program_with:
	ld (heavy_time + 2),a
	ld (heavy_time),hl
	ld a,1
	ld (heavy),a
key_loop:
	call break_check                ; before A0$=KEY$
	ld de,key_to_function
	call wait
	call key_function
	cp ctrl_c
	jp z,break_found
	cp break_code
	jp z,break_found
	push af
	ld de,function_to_if
	call wait
	call break_check                ; before IF
	ld de,if_to_next
	call wait
	pop af
	or a
	call nz,keep_char               ; PRINT A0$;
	ld a,(heavy)
	or a
	jp z,key_loop_goto
	call break_check                ; line 15
	ld a,(heavy_time + 2)
	ld c,a
	ld de,(heavy_time)
	call wait_long
key_loop_goto:
	call break_check                ; before GOTO 10
	ld de,goto_to_top
	call wait
	jr key_loop

; 10 PRINT I;:I=I+1:GOTO 10
print_program:
	ld hl,(number)
	ld de,1
	ld a,h
	or l
	jr nz,print_counted
	inc hl                          ; 0 or none: one pass left for ever
	dec de
print_counted:
	ld (passes),hl
	ld (pass_step),de
	xor a
	ld (print_count),a
print_next:
	call break_check                ; before PRINT I;
	ld hl,print_count
	inc (hl)
	ld a,(hl)
	and 15
	ld de,print_wait
	jr nz,print_line
	ld de,scroll_wait               ; every 16th PRINT scrolls
print_line:
	call wait
	call break_check                ; before I=I+1
	ld de,add_wait
	call wait
	call break_check                ; before GOTO 10
	ld de,goto_wait
	call wait
	ld hl,(passes)
	ld de,(pass_step)
	or a
	sbc hl,de
	ld (passes),hl
	jp nz,print_next
	jp prompt

; The editor-assembler's editor: its own lines, until one that begins with "X".
second_editor:
	ld a,2
	ld (at_prompt),a
second_line:
	call new_line
second_idle:
	call poll
	or a
	jr nz,second_key
	ld b,14
	djnz $
	inc hl                          ; 6 T: with the rest, 375 a poll
	jr second_idle
second_key:
	call keep_char
	cp 0x0D
	jr z,second_line_done
	call line_char
	jr second_idle
second_line_done:
	ld a,(line_first)
	cp 'X'
	jp z,prompt
	jr second_line

; One call of the key routine before a statement: a key goes into the
; type-ahead cell, CTRL+C or BREAK breaks to the prompt.
break_check:
	call poll
	or a
	ret z
	cp ctrl_c
	jr z,break_found
	cp break_code
	jr z,break_found
	ld (ahead),a
	ret
break_found:
	call keep_char
	jp prompt

; The keyboard function: A = the key in the type-ahead cell (which it
; empties), or what one call of the key routine returns (0 for none).
key_function:
	ld a,(ahead)
	or a
	jp z,poll
	ld b,a
	xor a
	ld (ahead),a
	ld a,b
	ret

; An empty line. 90 T-states.
new_line:
	xor a
	ld (line_length),a
	ld (line_first),a
	ld (has_number),a
	ld (after_digit),a
	ld h,a
	ld l,a
	ld (number),hl
	ret

; A = character but RETURN: into the line buffer while there is room, and
; into the line's last number when a digit.
line_char:
	ld c,a
	ld hl,line_length
	ld a,(hl)
	cp line_max
	ret nc
	inc (hl)
	ld e,a
	ld d,0
	ld hl,line
	add hl,de
	ld (hl),c
	or a
	jr nz,line_char_digit
	ld a,c
	ld (line_first),a
line_char_digit:
	ld a,c
	sub '0'
	cp 10
	jr nc,line_char_other
	ld e,a                          ; DE = the digit
	ld d,0
	ld hl,0
	ld a,(after_digit)
	or a
	jr z,line_char_add              ; a number begins
	ld hl,(number)
	add hl,hl
	ld b,h
	ld c,l
	add hl,hl
	add hl,hl
	add hl,bc
line_char_add:
	add hl,de
	ld (number),hl
	ld a,1
	ld (has_number),a
	ld (after_digit),a
	ret
line_char_other:
	xor a
	ld (after_digit),a
	ret

; Burns DE T-states, from the `ld de,nn` before the call to the return; DE
; at least wait_min. Keeps BC.
wait:
	ld hl,-wait_min
	add hl,de
	ld de,-32
wait_32:
	add hl,de
	ld a,r                          ; 9 T: 32 a pass
	jr c,wait_32
	; The low five bits of L are what is left, 0 to 31: each set bit adds its
	; value over the 20 T-states of a clear one.
	bit 0,l
	jr z,wait_1
	inc de
wait_1:
	bit 1,l
	jr z,wait_2
	ld a,0
wait_2:
	bit 2,l
	jr z,wait_4
	ld a,r
wait_4:
	bit 3,l
	jr z,wait_8
	ld a,(0)
wait_8:
	bit 4,l
	jr z,wait_16
	ld a,(0)
	nop
	nop
wait_16:
	ret

; Burns C * 65536 + DE T-states, from the `ld c,n` and `ld de,nn` before the
; call to the return; DE at least wait_min + 62. Keeps nothing.
wait_long:
	ld a,c
	or a
	jr z,wait_long_last
	dec c
	push de
	ld de,65536 - 52                ; with the rest of the pass, 65536
	call wait
	pop de
	jr wait_long
wait_long_last:
	ld hl,-62
	add hl,de
	ex de,hl
	jp wait

; A = character: kept in the typed log and echoed. Keeps A and C.
keep_char:
	push af
	push bc
	ld b,a
	call log_char
	call echo
	ld de,echo_time
	call wait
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
