; A small CP/M program: prints a greeting with function 9, then the sum
; 1 + 2 + ... + 10 as two decimal digits with function 2, and ends by
; jumping to 0.
        org 0x100
start:  ld hl,(6)           ; top of memory: the BDOS entry
        ld sp,hl
        ld c,9
        ld de,greeting
        call 5
        xor a
        ld b,10
sum:    add a,b
        djnz sum            ; a = 55
        ld d,0
tens:   cp 10
        jr c,ones
        sub 10
        inc d
        jr tens
ones:   push af
        ld a,d
        add a,'0'
        ld e,a
        ld c,2
        call 5
        pop af
        add a,'0'
        ld e,a
        ld c,2
        call 5
        ld c,9
        ld de,crlf
        call 5
        jp 0
greeting: db "Hello from Vantroop$"
crlf:   db " ok", 13, 10, "$"
