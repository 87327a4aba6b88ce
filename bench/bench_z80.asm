; A fixed CPU-bound CP/M program for the CPU benchmark: per pass a CRC-16
; over 4 KB, a block copy with CB-group work on every byte, and a call
; loop; at the end it prints the CRC and the pass count, then jumps to 0.
        org 0x100
start:  ld hl,(6)
        ld sp,hl
        ld a,40
        ld (passes),a
pass:   ld ix,0x0100        ; CRC-16 (polynomial 0x1021) over 0x0100-0x10FF
        ld de,4096
        ld hl,0xFFFF
crcbyte: ld a,(ix+0)
        xor h
        ld h,a
        ld b,8
crcbit: add hl,hl
        jr nc,crcnext
        ld a,h
        xor 0x10
        ld h,a
        ld a,l
        xor 0x21
        ld l,a
crcnext: djnz crcbit
        inc ix
        dec de
        ld a,d
        or e
        jr nz,crcbyte
        ld (result),hl
        ld hl,0x0100        ; copy, then rotate, test, set and add per byte
        ld de,0x6000
        ld bc,4096
        ldir
        ld hl,0x6000
        ld bc,4096
mix:    rlc (hl)
        bit 7,(hl)
        jr z,mix1
        set 0,(hl)
mix1:   ld a,(hl)
        add a,c
        daa
        ld (hl),a
        inc hl
        dec bc
        ld a,b
        or c
        jr nz,mix
        ld b,0              ; 256 calls
calls:  push bc
        call work
        pop bc
        djnz calls
        ld hl,passes
        dec (hl)
        jp nz,pass
        ld c,9
        ld de,label
        call 5
        ld hl,(result)
        call hex16
        ld c,9
        ld de,crlf
        call 5
        jp 0
work:   ld hl,1234
        ld de,567
        or a
        sbc hl,de
        ex de,hl
        add hl,de
        ex (sp),hl
        ex (sp),hl
        ret
hex16:  ld a,h
        call hex8
        ld a,l
hex8:   push af
        rrca
        rrca
        rrca
        rrca
        call hex4
        pop af
hex4:   and 0x0F
        add a,0x90
        daa
        adc a,0x40
        daa
        ld e,a
        ld c,2
        push hl
        call 5
        pop hl
        ret
label:  db "CRC $"
crlf:   db 13, 10, "$"
passes: db 0
result: dw 0
