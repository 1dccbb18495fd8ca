; SCRDUMP FILE: the characters of the 80x25 text screen, row by row, into
; FILE, so that a test can read what a user at the console was shown.
; nasm -f bin, a .COM program.
cpu 8086
bits 16
org 100h

        mov si, 81h                     ; the command tail: one name
.blank: lodsb
        cmp al, ' '
        je .blank
        dec si
        mov dx, si
.name:  lodsb
        cmp al, ' '
        ja .name
        mov byte [si-1], 0
        mov ah, 3Ch
        xor cx, cx
        int 21h
        jc .fail
        mov bx, ax
        push ds
        mov ax, 0B800h
        mov ds, ax
        xor si, si
        mov di, screen
        mov cx, 80 * 25
.copy:  lodsw                           ; character, then its colour
        stosb
        loop .copy
        pop ds
        mov ah, 40h
        mov cx, 80 * 25
        mov dx, screen
        int 21h
        jc .fail
        mov ah, 3Eh
        int 21h
        mov ax, 4C00h
        int 21h
.fail:  mov ax, 4C01h
        int 21h

screen:
