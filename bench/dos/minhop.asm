; MINHOP.COM, the fastest hop loop that the DOS walk benchmark measures the
; tool against (bench/dos_walk.py), written by hand for the 386 in real mode.
; Per header it makes the three calls the tool makes, a seek by function 42h
; from the start of the file, an 80-byte read by function 3Fh and a key poll
; by interrupt 16h function 01h, and does what a walk of plain decimal
; lengths needs and no more: the digits from the window's tenth byte on,
; after blanks, and the first line feed of the whole window (repne scasb).
; It reads the same lengths as BAREHOP.COM, ends where it ends (at the first
; short read or at a key, the poll made in that pass too) and prints the same
; line: the count of headers before that pass.
;
;   MINHOP file
;
; What it leaves out, because the benchmark's batches never need it:
; - the zero fill of a short read's rest: a short read is the last pass, whose
;   length is never used;
; - a bound on the blanks and digits: the byte after the window is a zero
;   that ends both;
; - the carry of a failed read: the error codes of function 3Fh are all below
;   80, so a failure ends the walk as a short read does.
; DOS is 16-bit code and leaves the upper halves of the 32-bit registers as
; they are, so EAX, EDX and EDI keep the zero upper halves they are given.
;
; Build: nasm -f bin -o MINHOP.COM minhop.asm

        cpu     386
        bits    16
        org     100h

start:
        cld
        ; The name: the command tail's first word, ended by a zero in place.
        mov     si, 81h
.lead:  lodsb
        cmp     al, ' '
        je      .lead
        lea     dx, [si-1]
.name:  cmp     al, ' '
        jbe     .named
        lodsb
        jmp     .name
.named: mov     byte [si-1], 0
        mov     ax, 3D00h
        int     21h
        jc      failed
        mov     bx, ax                  ; the handle, for every call of the walk
        xor     eax, eax
        xor     edx, edx
        xor     edi, edi

pass:
        inc     dword [passes]
        mov     dx, [offset0]           ; seek to CX:DX, the header's offset
        mov     cx, [offset0+2]
        mov     ax, 4200h
        int     21h
        mov     ah, 3Fh                 ; read 80 bytes into the window
        mov     cx, 80
        mov     dx, window
        int     21h
        cmp     ax, 80                  ; AH is 0 from here on: AL takes the bytes
        jne     last
        mov     si, window + 9
.blank: lodsb
        cmp     al, ' '
        je      .blank
        xor     edx, edx                ; the article length
        sub     al, '0'
        cmp     al, 9
        ja      .found
.digit: lea     edx, [edx+edx*4]
        lea     edx, [eax+edx*2]
        lodsb
        sub     al, '0'
        cmp     al, 9
        jbe     .digit
.found: mov     di, window              ; the first line feed of the window
        mov     cx, 80
        mov     al, 10
        repne   scasb
        jne     .none                   ; none: the header line adds 0
        lea     edx, [edx+edi-window]   ; its position, counted from 1
.none:  add     [offset0], edx
        mov     ah, 01h
        int     16h
        jz      pass
        jmp     report

last:   mov     ah, 01h                 ; the last pass polls too
        int     16h

report:
        mov     eax, [passes]
        dec     eax
        mov     si, text_end
        mov     ecx, 10
.digit: xor     edx, edx
        div     ecx
        add     dl, '0'
        dec     si
        mov     [si], dl
        test    eax, eax
        jnz     .digit
        mov     dx, si
        mov     cx, text_end + 2
        sub     cx, si
        mov     bx, 1
        mov     ah, 40h
        int     21h
        mov     ax, 4C00h
        int     21h

failed: mov     ax, 4C01h
        int     21h

offset0: dd     0                       ; the next header's offset in the file
passes: dd      0
text:   times 10 db 0
text_end:
        db      13, 10
window: times 80 db 0
        db      0                       ; ends the blanks and digits
