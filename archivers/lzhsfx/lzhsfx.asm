; Self-extracting stub for real-mode DOS (3.0 and later): the LZH archive
; appended right after this program's load image is unpacked into the current
; directory, all or nothing. Every header is read and checked first, and the
; user is asked about files in the way, before any data is decoded. Members
; (-lh0-, -lh5-; header levels 0 and 1) are then decoded to temporary files;
; only when every one has its CRC are they renamed into place. A file in the
; way is moved aside, never deleted, until every member is in place; any
; failure puts it back. Prompts and refusals go to handle 2, which DOS keeps
; on the console when standard output is redirected; the list of what was
; extracted goes to standard output. ESC at a prompt stops the whole run.
; Errorlevels: 0 done, 1 damaged member data, 2 anything else.
;
; nasm -f bin. With -DSEAMS a test build: the stamp and attribute calls are
; echoed, answers are taken from a redirected input, and the n-th rename into
; place fails when the byte after "FAILAT=" is n.
cpu 8086
bits 16

%define MAXMEM 1800             ; members; lharc refuses to wrap more
%defstr MAXTXT MAXMEM
WINSIZ  equ 8192                ; the output ring: the -lh5- window exactly
CBITS   equ 12                  ; first-level table bits, literal/length code
PBITS   equ 8                   ; and the other two
NC      equ 510
NP      equ 14
NT      equ 19
NPT     equ 20                  ; pt_len room: NT, even
INBUF   equ 4096
ENTRY   equ 20                  ; member table entry:
E_NAME  equ 0                   ;   ASCIIZ DOS name, 13 bytes
E_FLAGS equ 13
E_TEMP  equ 14                  ;   number of its temporary name
E_ASIDE equ 16                  ;   number of the name its old file went to
F_TEMP  equ 1                   ; the temporary file exists
F_EXIST equ 2                   ; a file of the name was there
F_SKIP  equ 4                   ; the user kept the old file
F_ASIDE equ 8                   ; the old file is under its aside name
F_PLACED equ 16                 ; the member is under its own name
H_SYM   equ 34                  ; a code: 17 counts (the first: one symbol, no bits), symbols
ARCHIVE equ code_end - code_start + 32  ; where the archive starts in this file

; The current member's header fields, used in place.
%define method hdr+5
%define crem hdr+7                      ; data bytes left to read
%define orem hdr+11                     ; bytes left to produce
%define mtime hdr+15
%define mdate hdr+17
%define mattr hdr+19

; --- MZ header: no relocations, one segment for code, data and stack ------
section mz start=0
        db 'MZ'
        dw (code_end - code_start + 32) % 512
        dw (code_end - code_start + 32 + 511) / 512
        dw 0                            ; relocations
        dw 2                            ; header paragraphs
        dw (bss_end - bss_start + 15) / 16 + 1
        dw (bss_end - bss_start + 15) / 16 + 1
        dw 0                            ; SS, relative
        dw stack_top                    ; SP
        dw 0                            ; checksum
        dw start                        ; IP
        dw 0                            ; CS, relative
        dw 1Ch                          ; relocation table
        dw 0                            ; overlay
        times 32 - ($ - $$) db 0

section code follows=mz vstart=0
code_start:

start:  mov bx, es                      ; the PSP
        mov ax, cs
        mov ds, ax
        mov es, ax
        cld
        mov di, bss_start
        mov cx, (bss_end - bss_start) / 2
        xor ax, ax
        rep stosw
        mov [psp], bx
        mov ah, 30h
        int 21h
        cmp al, 3
        jae .dosok
        xor si, si
        mov dx, m_dos
        jmp die2
.dosok: mov ax, 2523h                   ; Ctrl-C: undo, then leave
        mov dx, on_break
        int 21h
        mov ax, 2524h                   ; critical errors fail the call
        mov dx, on_critical
        int 21h
        call crc_init
%ifdef SEAMS
        mov byte [canask], 1
%else
        mov ax, 4400h                   ; ask only when input is the console
        xor bx, bx
        int 21h
        jc .noask
        and dl, 81h
        cmp dl, 81h
        jne .noask
        mov byte [canask], 1
.noask:
%endif
        call open_self
.scan:  call read_header                ; every header, and no data yet
        jc .scanned
        call note_member
        call skip_data
        jmp .scan
.scanned:
        call decide
        call rewind
        mov byte [again], 1
        mov word [cur], members
        mov cx, [count]
.member:
        jcxz .alldone
        push cx
        call read_header
        call extract_member
        pop cx
        add word [cur], ENTRY
        dec cx
        jmp .member
.alldone:
        call commit
        mov ax, 4C00h
        int 21h

; --- failure ----------------------------------------------------------------
; die1/die2: DX = text, SI = member name or 0. Prints, undoes, exits.
die1:   mov byte [exitcode], 1
        jmp die
die2:   mov byte [exitcode], 2
die:    push dx
        or si, si
        jz .noname
        call cputs
        mov dx, m_colon
        call cputsdx
.noname:
        pop dx
        call cputsdx
        mov dx, m_nothing
        call cputsdx
undo:   mov ax, cs
        mov ds, ax
        mov es, ax
        cli
        mov ss, ax
        mov sp, stack_top
        sti
        cld
        mov bx, [hout]
        or bx, bx
        jz .closed
        mov ah, 3Eh
        int 21h
        mov word [hout], 0
.closed:
        mov di, undo_one
        call each
        mov al, [exitcode]
        mov ah, 4Ch
        int 21h

; One member's part of the undoing.
undo_one:
        test byte [bx+E_FLAGS], F_PLACED
        jz .notplaced
        mov dx, bx
        call remove
.notplaced:
        test byte [bx+E_FLAGS], F_ASIDE
        jz .notaside
        mov ax, [bx+E_ASIDE]
        call mkname
        mov dx, tmpname
        mov di, bx
        mov ah, 56h
        int 21h
        jnc .notaside
        mov si, bx
        call cputs
        mov dx, m_stays
        call cputsdx
        mov dx, tmpname
        call cputsdx
        call ccrlf
.notaside:
        test byte [bx+E_FLAGS], F_TEMP
        jz .r
        mov ax, [bx+E_TEMP]
        call mkname
        mov dx, tmpname
        jmp remove
.r:     ret

; Calls DI with BX at each member's entry in turn.
each:   mov cx, [count]
        mov bx, members
.next:  jcxz .r
        push cx
        push di
        call di
        pop di
        pop cx
        add bx, ENTRY
        dec cx
        jmp .next
.r:     ret

on_break:
        cmp byte [cs:committed], 0
        je .stop
        iret                            ; too late to undo: finish instead
.stop:  mov ax, cs
        mov ds, ax
        mov byte [exitcode], 2
        mov dx, m_break
        call cputsdx
        jmp undo

on_critical:
        mov al, 3
        iret

; DS:DX = name: clears its attributes, deletes it. Keeps BX, CX.
remove: push cx
        mov ax, 4301h
        xor cx, cx
        int 21h
        mov ah, 41h
        int 21h
        pop cx
        ret

; --- output -------------------------------------------------------------------
; DX or SI = ASCIIZ text: puts to standard output, cputs to handle 2, the
; console (prompts and refusals must be seen whatever stdout is). Keep BX,
; CX, SI.
putsdx: push si
        mov si, dx
        call puts
        pop si
        ret
cputsdx:
        push si
        mov si, dx
        call cputs
        pop si
        ret
puts:   push bx
        mov bx, 1
        jmp short text
cputs:  push bx
        mov bx, 2
text:   push cx
        push si
        mov dx, si
        xor cx, cx
.len:   lodsb
        or al, al
        jz .write
        inc cx
        jmp .len
.write: mov ah, 40h
        int 21h
        pop si
        pop cx
        pop bx
        ret
crlf:   mov dx, m_crlf
        jmp putsdx
ccrlf:  mov dx, m_crlf
        jmp cputsdx

%ifdef SEAMS
; AX as four hex digits and a blank.
puthex: push cx
        mov cx, 4
        mov di, hexbuf
.dig:   push cx
        mov cl, 4
        rol ax, cl
        pop cx
        push ax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 7
.put:   stosb
        pop ax
        loop .dig
        mov ax, ' '
        stosw
        mov dx, hexbuf
        call putsdx
        pop cx
        ret
%endif

; AX = number: tmpname = "~SXnnnn.$$$". Keeps BX, CX, SI.
mkname: push cx
        mov di, tmpname + 7
        mov cx, 4
.dig:   push ax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 7
.put:   dec di
        mov [di], al
        pop ax
        push cx
        mov cl, 4
        shr ax, cl
        pop cx
        loop .dig
        pop cx
        ret

; --- input --------------------------------------------------------------------
open_self:
        mov es, [psp]
        mov es, [es:2Ch]
        xor di, di
.scan:  cmp word [es:di], 0
        je .found
        inc di
        jns .scan
        jmp .fail
.found: add di, 4                       ; the end zero and the string count
        push ds
        mov dx, di
        mov ax, es
        mov ds, ax
        mov ax, 3D00h
        int 21h
        pop ds
        push cs
        pop es
        jc .fail
        mov [hself], ax
        jmp rewind
.fail:  xor si, si
        mov dx, m_self
        jmp die2

; To the archive's first header, which follows the load image.
rewind: mov ax, 4200h
        mov bx, [hself]
        xor cx, cx
        mov dx, ARCHIVE
        int 21h
        jc damaged
        xor ax, ax
        mov [inpos], ax
        mov [inlen], ax
        ret

; Past the current member's data: what inbuf holds of it, then a seek for
; the rest (a seek past the end is found by the next read).
skip_data:
        mov ax, [inlen]
        sub ax, [inpos]
        cmp word [crem+2], 0
        jne .seek
        cmp ax, [crem]
        jb .seek
        mov ax, [crem]
        add [inpos], ax
        ret
.seek:  mov dx, [crem]
        mov cx, [crem+2]
        sub dx, ax
        sbb cx, 0
        mov ax, 4201h
        mov bx, [hself]
        int 21h
        jc damaged
        xor ax, ax
        mov [inpos], ax
        mov [inlen], ax
        ret

; AL = next byte of this file. Keeps every other register.
getbyte:
        push bx
        mov bx, [inpos]
        cmp bx, [inlen]
        jb .have
        push ax
        push cx
        push dx
        mov ah, 3Fh
        mov bx, [hself]
        mov cx, INBUF
        mov dx, inbuf
        int 21h
        pop dx
        pop cx
        jc damaged
        or ax, ax
        jz damaged
        mov [inlen], ax
        pop ax
        xor bx, bx
.have:  mov al, [inbuf+bx]
        inc bx
        mov [inpos], bx
        pop bx
        ret

damaged:
        xor si, si
        mov dx, m_damaged
        jmp die2

; AL = next byte of the member's data, 0 past its end. Keeps the rest.
; The member's bytes already in inbuf, up to flim, are taken off crem at
; once, so most bytes cost no count.
getdata:
        push bx
        mov bx, [inpos]
        cmp bx, [flim]
        jae .slow
        mov al, [inbuf+bx]
        inc bx
        mov [inpos], bx
        pop bx
        ret
.slow:  mov al, 0
        mov bx, [crem]
        or bx, [crem+2]
        jz .r
        sub word [crem], 1
        sbb word [crem+2], 0
        call getbyte
        push ax
        mov ax, [inlen]
        sub ax, [inpos]
        cmp word [crem+2], 0
        jne .take
        cmp ax, [crem]
        jbe .take
        mov ax, [crem]
.take:  sub [crem], ax
        sbb word [crem+2], 0
        add ax, [inpos]
        mov [flim], ax
        pop ax
.r:     pop bx
        ret

; AX = the next two bytes of member data, the first in AH. Keeps the rest.
getword:
        push bx
        mov bx, [inpos]
        inc bx
        cmp bx, [flim]
        jae .slow
        mov ax, [inbuf+bx-1]
        xchg al, ah
        inc bx
        mov [inpos], bx
        pop bx
        ret
.slow:  pop bx
        call getdata
        mov ah, al
        jmp getdata

; --- member headers -------------------------------------------------------------
; Reads the next header; CF at the end of the archive. Damaged or unsafe
; headers end the run.
read_header:
        mov byte [toolong], 0
        call getbyte
        or al, al
        jnz .some
        stc
        ret
.some:  mov [hdr], al
        xor ah, ah
        mov cx, ax
        inc cx
        mov di, hdr + 1
.fill:  call getbyte
        stosb
        loop .fill
        ; checksum of bytes 2 .. S+1
        mov cl, [hdr]
        xor ch, ch
        mov si, hdr + 2
        xor ah, ah
.sum:   lodsb
        add ah, al
        loop .sum
        cmp ah, [hdr+1]
        jne damaged
        cmp word [hdr+2], '-' + 'l' * 256
        jne damaged
        cmp byte [hdr+4], 'h'
        jne damaged
        cmp byte [hdr+6], '-'
        jne damaged
        mov bl, [hdr+21]                ; name length
        xor bh, bh
        mov ax, bx
        add ax, 24                      ; 22 + name + CRC
        cmp byte [hdr+20], 1
        ja damaged
        jb .room
        add ax, 3                       ; OS id, first extended size
.room:  mov cl, [hdr]
        xor ch, ch
        inc cx
        inc cx
        cmp ax, cx
        ja damaged
        mov ax, [hdr+22+bx]
        mov [mcrc], ax
        mov cx, bx
        mov si, hdr + 22
        call set_name
        cmp byte [hdr+20], 0
        je .exts_done
        mov bl, [hdr]
        mov ax, [hdr+bx]                ; first extended header size
.ext:   or ax, ax
        jz .exts_done
        cmp ax, 3
        jb damaged
        sub [crem], ax                  ; they count in the skip size
        sbb word [crem+2], 0
        jc damaged
        mov cx, ax
        sub cx, 3                       ; data bytes
        call getbyte
        mov [exttype], al
        mov di, extbuf
.data:  jcxz .ext_end
        call getbyte
        cmp di, extbuf + 13
        jae .skip
        stosb
.skip:  dec cx
        jmp .data
.ext_end:
        mov cx, di
        sub cx, extbuf                  ; bytes kept
        mov al, [exttype]
        cmp al, 2
        je unsafe                       ; a directory
        cmp al, 40h
        jne .notattr
        jcxz .next
        mov al, [extbuf]
        mov [mattr], al
.notattr:
        cmp byte [exttype], 1
        jne .next
        mov si, extbuf
        call set_name
.next:  call getbyte
        mov ah, al
        call getbyte
        xchg al, ah
        jmp .ext
.exts_done:
        cmp byte [again], 0             ; the names were checked on the scan
        jne .checked
        call check_name
.checked:
        clc
        ret

unsafe: mov si, name
        cmp byte [si], 0
        jne .named
        xor si, si
.named: mov dx, m_unsafe
        jmp die2

; SI, CX = name bytes: name = them upper-cased, ASCIIZ. Over 12 is unsafe.
set_name:
        cmp cx, 12
        ja .long
        mov di, name
.copy:  jcxz .end
        lodsb
        cmp al, 'a'
        jb .keep
        cmp al, 'z'
        ja .keep
        sub al, 20h
.keep:  stosb
        dec cx
        jmp .copy
.end:   mov byte [di], 0
        ret
.long:  mov byte [name], 0
        mov byte [toolong], 1
        ret

; name must be a plain DOS 8.3 name, no device, unlike every earlier member.
check_name:
        cmp byte [toolong], 0
        jne unsafe
        mov si, name
        xor bx, bx                      ; BL base length, BH 1 after the dot
        xor dx, dx                      ; DL extension length
.ch:    lodsb
        or al, al
        jz .end
        cmp al, '.'
        jne .plain
        or bh, bh
        jnz unsafe
        mov bh, 1
        jmp .ch
.plain: cmp al, ' '
        jbe unsafe
        cmp al, 7Fh
        je unsafe
        mov di, badchars
        mov cx, badchars_end - badchars
        repne scasb
        je unsafe
        or bh, bh
        jnz .inext
        inc bl
        jmp .ch
.inext: inc dl
        jmp .ch
.end:   or bl, bl
        jz unsafe
        cmp bl, 8
        ja unsafe
        cmp dl, 3
        ja unsafe
        or bh, bh
        jz .devices
        or dl, dl
        jz unsafe
.devices:
        mov di, devices                 ; the base against each device name
.dev:   cmp byte [di], 0
        je .others
        mov si, name
.cmp:   mov al, [si]
        cmp al, '.'
        jne .c2
        xor al, al
.c2:    cmp al, [di]
        jne .skipdev
        or al, al
        jz unsafe
        inc si
        inc di
        jmp .cmp
.skipdev:
        inc di
        cmp byte [di-1], 0
        jne .skipdev
        jmp .dev
.others:
        mov di, .same_as
        jmp each
.same_as:
        mov si, name
        mov di, bx
.same:  mov al, [si]
        cmp al, [di]
        jne .diff
        inc si
        inc di
        or al, al
        jnz .same
        mov si, name
        mov dx, m_twice
        jmp die2
.diff:  ret

; --- one member -------------------------------------------------------------------
; On the scan: the member's entry, refused when the table is full or its
; method is one this program lacks.
note_member:
        mov ax, [count]
        cmp ax, MAXMEM
        jb .room
        xor si, si
        mov dx, m_many
        jmp die2
.room:  mov bx, ENTRY
        mul bx
        add ax, members
        mov di, ax
        mov si, name
        mov cx, 13
        rep movsb
        inc word [count]
        mov al, [method]
        cmp al, '0'
        je .known
        cmp al, '5'
        je .known
        mov si, name
        mov dx, m_method
        jmp die2
.known: ret

; The member at [cur], its header just read: decoded into a temporary file,
; or passed over when the user keeps the old file.
extract_member:
        mov bx, [cur]
        test byte [bx+E_FLAGS], F_SKIP
        jz .decode
        jmp skip_data
.decode:
        call new_temp
        mov ax, [inpos]
        mov [flim], ax
        mov word [wpos], 0
        mov word [crc], 0
        cmp byte [method], '0'
        jne .lh5
.stored:
        mov ax, [crem]
        cmp ax, [orem]
        jne bad_data
        mov ax, [crem+2]
        cmp ax, [orem+2]
        jne bad_data
.copy:  mov ax, [orem]
        or ax, [orem+2]
        jz .decoded
        call getdata
        call putbyte
        mov cx, [flim]                  ; and what else inbuf holds of it,
        sub cx, [inpos]                 ; as far as the window has room
        mov ax, WINSIZ
        sub ax, [wpos]
        cmp cx, ax
        jbe .bulk
        mov cx, ax
.bulk:  sub [orem], cx
        sbb word [orem+2], 0
        mov si, [inpos]
        add [inpos], cx
        add si, inbuf
        mov di, [wpos]
        add [wpos], cx
        add di, window
        rep movsb
        cmp word [wpos], WINSIZ
        jne .copy
        call flush
        jmp .copy
.lh5:   call lh5
.decoded:
        call flush
.rest:  mov ax, [flim]                  ; padding the decoder left
        cmp ax, [inpos]
        jbe .left
        mov [inpos], ax
.left:  mov ax, [crem]
        or ax, [crem+2]
        jz .checked
        call getdata
        jmp .rest
.checked:
        mov ax, [crc]
        cmp ax, [mcrc]
        jne bad_data
        mov bx, [hout]
        mov cx, [mtime]
        mov dx, [mdate]
%ifdef SEAMS
        mov si, m_stamp
        call puts
        mov ax, [mtime]
        call puthex
        mov ax, [mdate]
        call puthex
        mov cx, [mtime]
        mov dx, [mdate]
%endif
        mov ax, 5701h
        int 21h
        mov ah, 3Eh
        int 21h
        mov word [hout], 0
        jc write_failed
        mov cl, [mattr]
        and cx, 21h
        test cl, 1
        jz .attr_done
%ifdef SEAMS
        push cx
        mov si, m_attr
        call puts
        mov ax, cx
        call puthex
        pop cx
%endif
        mov bx, [cur]
        mov ax, [bx+E_TEMP]
        call mkname
        mov dx, tmpname
        mov ax, 4301h
        int 21h
        jc cannot_write
.attr_done:
%ifdef SEAMS
        call crlf
%endif
        ret

bad_data:
        mov si, name
        mov dx, m_crc
        jmp die1

cannot_write:
        mov si, name
        mov dx, m_write
        jmp die2

; A file of the member's could not be made or written. A short write, or
; no free cluster left on the drive, is a full disk; a file that cannot be
; made on a drive with room means a full directory (DOS says only "access
; denied").
cannot_create:
        mov dx, m_dirfull
        jmp full_or
write_failed:
        mov dx, m_write
full_or:
        push dx
        mov ah, 36h
        xor dl, dl
        int 21h
        pop dx
        cmp ax, 0FFFFh
        je full_say
        or bx, bx
        jnz full_say
disk_full:
        mov dx, m_diskfull
full_say:
        mov si, name
        jmp die2

; A fresh temporary file for the current member: [hout].
new_temp:
.try:   mov ax, [tmpnum]
        inc word [tmpnum]
        jz cannot_write
        mov bx, [cur]
        mov [bx+E_TEMP], ax
        call mkname
        mov ah, 5Bh
        xor cx, cx
        mov dx, tmpname
        int 21h
        jnc .made
        cmp ax, 50h                     ; taken: the next number
        je .try
        cmp ax, 5
        je cannot_create
        cmp ax, 2                       ; DOSBox's word for it
        je cannot_create
        jmp cannot_write
.made:  mov [hout], ax
        mov bx, [cur]
        or byte [bx+E_FLAGS], F_TEMP
        ret

; --- output of a member -------------------------------------------------------------
; AL to the window, written out when it is full. Keeps every register but AX.
putbyte:
        push bx
        mov bx, [wpos]
        mov [window+bx], al
        inc bx
        mov [wpos], bx
        sub word [orem], 1
        sbb word [orem+2], 0
        cmp bx, WINSIZ
        jne .r
        call flush
.r:     pop bx
        ret

; The window up to wpos into the CRC and the temporary file.
flush:  push ax
        push bx
        push cx
        push dx
        push si
        mov cx, [wpos]
        jcxz .empty
        mov si, window
        mov dx, [crc]
        xor bh, bh
        shr cx, 1
        jnc .pairs
        lodsb                           ; an odd byte first
        xor al, dl
        mov bl, al
        mov dl, dh
        xor dl, [crclo+bx]
        mov dh, [crchi+bx]
.pairs: jcxz .crcd
.two:   lodsw                           ; then two at a time
        xor ax, dx
        mov bl, al
        mov dl, [crc2lo+bx]
        mov dh, [crc2hi+bx]
        mov bl, ah
        xor dl, [crclo+bx]
        xor dh, [crchi+bx]
        loop .two
.crcd:  mov [crc], dx
        mov cx, [wpos]
        mov bx, [hout]
        mov dx, window
        mov ah, 40h
        int 21h
        jc write_failed
        cmp ax, cx
        jne disk_full
.empty: mov word [wpos], 0
        pop si
        pop dx
        pop cx
        pop bx
        pop ax
        ret

; The CRC tables, their low and high bytes apart: crclo/crchi a byte's
; step, crc2lo/crc2hi the step of the first of two bytes, carried on
; through the second (the table is linear, so the two steps add by XOR).
crc_init:
        xor bx, bx
.byte:  mov ax, bx
        mov cx, 8
.bit:   shr ax, 1
        jnc .nox
        xor ax, 0A001h
.nox:   loop .bit
        mov [crclo+bx], al
        mov [crchi+bx], ah
        inc bl
        jnz .byte
.two:   mov ax, bx
        mov bl, [crclo+bx]
        mov dl, [crclo+bx]
        mov dh, [crchi+bx]
        mov bx, ax
        xor dl, [crchi+bx]
        mov [crc2lo+bx], dl
        mov [crc2hi+bx], dh
        inc bl
        jnz .two
        ret

; --- -lh5- ---------------------------------------------------------------------------
; bitbuf always holds the next 16 bits, MSB first, topped up from subbuf,
; which is refilled a word at a time. A symbol is looked up by its leading
; bits in a table built per block; codes longer than the table, and bits
; that begin no code of that length, are walked length by length against
; the counts of each length, so a damaged code can only lead to a symbol of
; its own or to an error.

; Drops CL bits (0-16) from bitbuf. Keeps every register but CX.
fillbuf:
        push dx
        push bp
        push bx
        call fromem
        call rfill
        call tomem
        pop bx
        pop bp
        pop dx
        ret

; AX = the next CL bits (0-16). Keeps the rest.
getbits:
        push cx
        mov ch, cl
        mov cl, 16
        sub cl, ch
        mov ax, [bitbuf]
        shr ax, cl
        mov cl, ch
        call fillbuf
        pop cx
        ret

; CF = the next bit. Keeps every register.
getbit: push ax
        push cx
        mov cl, 1
        call getbits
        shr ax, 1
        pop cx
        pop ax
        ret

; The decoding loop keeps the bit reader in registers: DX bitbuf, BP
; subbuf, whose low CH bits (0-16) are still to come; DI where the next
; byte goes, SI the block's symbols left. tomem and fromem hand the reader
; to the routines above. orem is settled only at a flush and at a block's
; end, from wmark, the output pointer when it was last settled.
tomem:  mov [bitbuf], dx
        mov [subbuf], bp
        mov [bitcnt], ch
        ret
fromem: mov dx, [bitbuf]
        mov bp, [subbuf]
        mov ch, [bitcnt]
        ret

; Drops CL bits (0-16) from bitbuf in registers (rmore: DX shifted
; already). Keeps AX, SI, DI.
rfill:  shl dx, cl
rmore:  cmp cl, ch
        ja .word
        sub ch, cl
        mov cl, ch
        mov bx, bp
        shr bx, cl
        or dx, bx
        ret
.word:  sub cl, ch
        mov bx, bp
        shl bx, cl
        or dx, bx
        mov bx, [inpos]                 ; getword's quick case, in place
        inc bx
        cmp bx, [flim]
        jae .call
        inc bx
        mov [inpos], bx
        mov bx, [inbuf+bx-2]
        xchg bl, bh
        mov bp, bx
        mov ch, 16
        jmp rmore
.call:  push ax
        call getword
        mov bp, ax
        pop ax
        mov ch, 16
        jmp rmore

; orem less what was put out since wmark; damaged when that is more.
settle: push ax
        mov ax, di
        sub ax, [wmark]
        sub [orem], ax
        sbb word [orem+2], 0
        jc bad_data
        mov [wmark], di
        pop ax
        ret

lh5:    xor ax, ax
        mov [bitbuf], ax
        mov [subbuf], ax
        mov [bitcnt], al
        mov di, window                  ; the window starts blank
        mov [wmark], di
        mov cx, WINSIZ / 2
        rep stosw
        mov cl, 16
        call fillbuf
        call fromem
        mov di, window
        xor si, si
.token: sub si, 1
        jc .block
.go:    mov bx, dx
        mov cl, 16 - CBITS
        shr bx, cl
        shl bx, 1
        mov ax, [c_table+bx]
        or ax, ax
        js .long
        mov bx, ax
        mov cl, [c_len+bx]
        shl dx, cl
        cmp cl, ch
        ja .more
        sub ch, cl
        mov cl, ch
        mov bx, bp
        shr bx, cl
        or dx, bx
.sym:   cmp ax, 256
        jae .match
        stosb
        cmp di, window + WINSIZ
        jne .token
        call .flush
        jmp .token
.more:  call rmore
        jmp .sym
.long:  push si
        push di
        call tomem
        mov si, c_code
        call hwalk
        call fromem
        pop di
        pop si
        jmp .sym
.block: call settle
        mov ax, [orem]
        or ax, [orem+2]
        jz .done
        push di
        call tomem
        call new_block
        call fromem
        pop di
        mov si, [blocksize]
        dec si
        jmp .go
.done:  sub di, window
        mov [wpos], di
        ret
.flush: call settle
        mov word [wpos], WINSIZ
        call flush
        mov di, window
        mov [wmark], di
        ret
.match: sub ax, 253                     ; the length
        push ax
        mov bx, dx                      ; the distance's code
        mov cl, 16 - PBITS
        shr bx, cl
        shl bx, 1
        mov ax, [pt_table+bx]
        or ax, ax
        js .plong
        mov bx, ax
        mov cl, [pt_len+bx]
        call rfill
.pgot:  cmp ax, 1
        jbe .dist
        mov cl, 17                      ; and its AX-1 more bits
        sub cl, al
        mov bx, dx
        shr bx, cl
        mov cl, al
        dec cl
        mov ax, 1
        shl ax, cl
        or ax, bx
        call rfill
.dist:  pop bx
        push si
        push cx
        mov si, di
        sub si, ax
        dec si
        sub si, window
        and si, WINSIZ - 1
        add si, window
        mov cx, bx
        mov ax, di                      ; neither end wraps: one move
        add ax, cx
        cmp ax, window + WINSIZ
        ja .slow
        mov ax, si
        add ax, cx
        cmp ax, window + WINSIZ
        ja .slow
        rep movsb                       ; forwards, so an overlap repeats
        pop cx
        pop si
        cmp di, window + WINSIZ
        jne .token
        call .flush
        jmp .token
.slow:  lodsb
        cmp si, window + WINSIZ
        jne .put
        mov si, window
.put:   stosb
        cmp di, window + WINSIZ
        jne .next
        call .flush
.next:  loop .slow
        pop cx
        pop si
        jmp .token
.plong: push si
        push di
        call tomem
        mov si, pt_code
        call hwalk
        call fromem
        pop di
        pop si
        jmp .pgot

; A block's symbol count and its three codes.
new_block:
        mov cl, 16
        call getbits
        or ax, ax
        jz bad_data
        mov [blocksize], ax
        mov word [rp_nn], NT
        mov word [rp_sp], 3
        mov cl, 5
        call read_pt_len
        call read_c_len
        mov word [rp_nn], NP
        mov word [rp_sp], 0FFFFh
        mov cl, 4
        jmp read_pt_len

; AX = next symbol of the code in pt_code.
decode_pt:
        mov bx, [bitbuf]
        mov cl, 16 - PBITS
        shr bx, cl
        shl bx, 1
        mov ax, [pt_table+bx]
        or ax, ax
        js .long
        mov bx, ax
        mov cl, [pt_len+bx]
        jmp fillbuf
.long:  mov si, pt_code
        ; falls through

; AX = the symbol of the code at SI that bitbuf begins with; its bits dropped.
hwalk:  push si
        mov dx, [bitbuf]
        xor ax, ax                      ; the code so far
        xor bx, bx                      ; the first code of this length
        xor di, di                      ; symbols of shorter codes
        mov cx, 1
.len:   inc si
        inc si
        shl dx, 1
        rcl ax, 1
        push ax
        sub ax, bx
        cmp ax, [si]
        jb .hit
        pop ax
        add di, [si]
        add bx, [si]
        shl bx, 1
        inc cx
        cmp cx, 16
        jbe .len
        jmp bad_data
.hit:   pop bx
        add ax, di
        shl ax, 1
        pop si
        mov bx, ax
        mov ax, [si+bx+H_SYM]
        jmp fillbuf

; Lengths of the code-length code (rp_nn 19, zeros after the third) or of
; the position code (14); CL = bits of their count. Into pt_code, pt_table.
read_pt_len:
        mov di, pt_len
        push cx
        mov cx, NPT / 2
        xor ax, ax
        rep stosw
        pop cx
        mov word [tabp], pt_table
        mov byte [tabb], PBITS
        mov [rp_nbit], cl
        call getbits
        or ax, ax
        jnz .multi
        mov cl, [rp_nbit]
        call getbits
        cmp ax, [rp_nn]
        jae bad_data
        jmp hsingle
.multi: cmp ax, [rp_nn]
        ja bad_data
        mov [rp_n], ax
        xor si, si
.len:   cmp si, [rp_n]
        jae .make
        mov cl, 3
        call getbits
        cmp ax, 7
        jne .take
.ones:  call getbit                     ; 7 and more: a 1 for each beyond
        jnc .take
        inc ax
        cmp ax, 16
        ja bad_data
        jmp .ones
.take:  mov [pt_len+si], al
        inc si
        cmp si, [rp_sp]
        jne .len
        mov cl, 2                       ; and that many zeros
        call getbits
        add si, ax
        cmp si, [rp_nn]
        ja bad_data
        jmp .len
.make:  mov si, pt_code
        mov di, pt_len
        mov cx, [rp_nn]
        jmp hbuild

; Lengths of the literal/length code, in the code-length code. Into c_code,
; c_table.
read_c_len:
        mov di, c_len
        mov cx, NC / 2
        xor ax, ax
        rep stosw
        mov [rp_i], ax
        mov cl, 9
        call getbits
        or ax, ax
        jnz .multi
        mov cl, 9
        call getbits
        cmp ax, NC
        jae bad_data
        call .table
        jmp hsingle
.multi: cmp ax, NC
        ja bad_data
        mov [rp_n], ax
.len:   mov ax, [rp_i]
        cmp ax, [rp_n]
        jae .make
        call decode_pt
        cmp ax, 2
        ja .length
        or ax, ax                       ; 0: one zero, 1: 3-18, 2: 20-531
        jz .one
        dec ax
        jnz .many
        mov cl, 4
        call getbits
        add ax, 3
        jmp .run
.many:  mov cl, 9
        call getbits
        add ax, 20
        jmp .run
.one:   inc ax
.run:   add ax, [rp_i]
        cmp ax, NC
        ja bad_data
        mov [rp_i], ax
        jmp .len
.length:
        sub al, 2
        mov bx, [rp_i]
        mov [c_len+bx], al
        inc word [rp_i]
        jmp .len
.make:  call .table
        mov si, c_code
        mov di, c_len
        mov cx, NC
        jmp hbuild
.table: mov word [tabp], c_table
        mov byte [tabb], CBITS
        ret

; The code at SI from the CX lengths at DI: counts per length, then the
; symbols in code order (by length, then by symbol); then its table.
hbuild: push cx
        push di
        push cx
        mov di, si
        mov cx, 17
        xor ax, ax
        rep stosw
        pop cx
        pop di
        push di
.count: mov bl, [di]
        xor bh, bh
        shl bx, 1
        inc word [si+bx]
        inc di
        loop .count
        xor ax, ax                      ; where each length's symbols start
        mov bx, 2
.offs:  mov [hoffs+bx], ax
        add ax, [si+bx]
        add bx, 2
        cmp bx, 34
        jb .offs
        pop di
        pop cx
        xor dx, dx
.place: mov bl, [di]
        xor bh, bh
        or bl, bl
        jz .none
        shl bx, 1
        mov ax, [hoffs+bx]
        inc word [hoffs+bx]
        shl ax, 1
        mov bx, ax
        mov [si+bx+H_SYM], dx
.none:  inc dx
        inc di
        loop .place
        ; Each code of up to tabb bits fills its run of the table; the rest
        ; is -1, for the walk. A code that would run past the end is damaged.
        mov di, [tabp]
        mov cl, [tabb]
        mov dx, 1
        shl dx, cl                      ; entries
        mov bp, dx
        shl bp, 1
        add bp, di                      ; the table's end
        lea bx, [si+H_SYM]
.tlen:  inc si
        inc si
        shr dx, 1                       ; entries a code of this length fills
        jz .rest
        mov ax, [si]
        mov [hleft], ax
.tsym:  dec word [hleft]
        js .tlen
        mov ax, di
        add ax, dx
        add ax, dx
        cmp ax, bp
        ja bad_data
        mov ax, [bx]
        inc bx
        inc bx
        mov cx, dx
        rep stosw
        jmp .tsym
.rest:  mov cx, bp
        sub cx, di
        shr cx, 1
        mov ax, 0FFFFh
        rep stosw
        ret

; The code has the one symbol AX, and no bits: it fills the table.
hsingle:
        mov di, [tabp]
        mov cl, [tabb]
        mov dx, 1
        shl dx, cl
        mov cx, dx
        rep stosw
        ret

; --- in place ---------------------------------------------------------------------------
; Files in the way: refused when they cannot be replaced or no one can be
; asked, kept when the user says N.
decide: mov di, .one
        jmp each
.one:   mov dx, bx
        mov ax, 4300h
        int 21h
        jc .r
        or byte [bx+E_FLAGS], F_EXIST
        test cl, 19h                    ; read-only, a directory, a label
        jz .plain
        mov si, bx
        mov dx, m_inway
        jmp die2
.plain: cmp byte [canask], 0
        jne .ask
        mov si, bx
        mov dx, m_noask
        jmp die2
.ask:   mov dx, m_over
        call cputsdx
        mov si, bx
        call cputs
        mov dx, m_yn
        call cputsdx
.key:   mov ah, 08h
        int 21h
        cmp al, 1Bh
        je .esc
        or al, al                       ; an extended key: its scan code
        jnz .letter                     ; follows, and is no answer
        int 21h
        jmp .key
.letter:
        and al, 0DFh
        cmp al, 'Y'
        je .answer
        cmp al, 'N'
        jne .key
        or byte [bx+E_FLAGS], F_SKIP
.answer:
        mov [hexbuf], al
        mov byte [hexbuf+1], 0
        mov dx, hexbuf
        call cputsdx
        jmp ccrlf
.esc:   call ccrlf
        xor si, si
        mov dx, m_esc
        jmp die2
.r:     ret

; Old files aside, every member into place, then the old files go.
commit: mov di, aside
        call each
        mov di, place
        call each
        mov byte [committed], 1
        mov di, tidy
        jmp each

aside:  mov al, [bx+E_FLAGS]
        and al, F_EXIST | F_SKIP
        cmp al, F_EXIST
        jne .r
.free:  mov ax, [tmpnum]                ; a name nothing has
        inc word [tmpnum]
        jz .cannot
        mov [bx+E_ASIDE], ax
        call mkname
        mov dx, tmpname
        mov ax, 4300h
        int 21h
        jnc .free
        mov dx, bx
        mov di, tmpname
        mov ah, 56h
        int 21h
        jc .cannot
        or byte [bx+E_FLAGS], F_ASIDE
.r:     ret
.cannot:
        mov si, bx
        mov dx, m_replace
        jmp die2

place:  test byte [bx+E_FLAGS], F_SKIP
        jnz .r
        mov ax, [bx+E_TEMP]
        call mkname
%ifdef SEAMS
        inc byte [renames]
        mov al, [renames]
        cmp al, [failat]
        je .fail
%endif
        mov dx, tmpname
        mov di, bx
        mov ah, 56h
        int 21h
        jc .fail
        and byte [bx+E_FLAGS], ~F_TEMP
        or byte [bx+E_FLAGS], F_PLACED
.r:     ret
.fail:  mov si, bx
        mov dx, m_write
        jmp die2

tidy:   test byte [bx+E_FLAGS], F_ASIDE
        jz .skipped
        mov ax, [bx+E_ASIDE]
        call mkname
        mov dx, tmpname
        call remove
.skipped:
        mov dx, m_done
        test byte [bx+E_FLAGS], F_SKIP
        jz .say
        mov ax, [bx+E_TEMP]
        call mkname
        mov dx, tmpname
        call remove
        mov dx, m_kept
.say:   call putsdx
        mov si, bx
        call puts
        jmp crlf

; --- data ----------------------------------------------------------------------------------
tmpname db '~SX0000.$$$', 0
badchars db '"*+,/:;<=>?[\]|'
badchars_end:
devices db 'CON', 0, 'PRN', 0, 'AUX', 0, 'NUL', 0, 'COM1', 0, 'COM2', 0, 'COM3', 0
        db 'COM4', 0, 'LPT1', 0, 'LPT2', 0, 'LPT3', 0, 'CLOCK$', 0, 0
m_colon db ': ', 0
m_nothing db '; nothing extracted'
m_crlf  db 13, 10, 0
m_dos   db 'Needs DOS 3 or later', 0
m_self  db 'Cannot read my own file', 0
m_damaged db 'The archive is damaged', 0
m_unsafe db 'bad file name', 0
m_twice db 'stored twice', 0
m_many  db 'Over ', MAXTXT, ' files', 0
m_method db 'unknown method', 0
m_crc   db 'CRC error', 0
m_write db 'cannot be written', 0
m_diskfull db 'disk full', 0
m_dirfull db 'directory full', 0
m_esc   db 'Stopped at ESC', 0
m_replace db 'cannot be replaced', 0
m_inway db 'read-only, or a directory', 0
m_noask db 'exists; no one to ask', 0
m_over  db 'Overwrite ', 0
m_yn    db ' (Y/N)? ', 0
m_done  db 'Extracted: ', 0
m_kept  db 'Kept: ', 0
m_stays db ': left as ', 0
m_break db 'Interrupted', 0
%ifdef SEAMS
m_stamp db 'stamp ', 0
m_attr  db 'attr ', 0
        db 'FAILAT='
failat  db 0
%endif
code_end:

section bss nobits vfollows=code valign=16
bss_start:
psp     resw 1
hself   resw 1
hout    resw 1
count   resw 1
cur     resw 1
tmpnum  resw 1
inpos   resw 1
inlen   resw 1
mcrc    resw 1
crc     resw 1
wpos    resw 1
blocksize resw 1
rp_nn   resw 1
rp_sp   resw 1
rp_i    resw 1
hoffs   resw 17
rp_n    resw 1
tabp    resw 1
hleft   resw 1
bitbuf  resw 1
subbuf  resw 1
flim    resw 1
wmark   resw 1
exitcode resb 1
canask  resb 1
committed resb 1
again   resb 1
renames resb 1
toolong resb 1
exttype resb 1
bitcnt  resb 1
tabb    resb 1
rp_nbit resb 1
hexbuf  resb 8
name    resb 14
extbuf  resb 14
hdr     resb 260
pt_len  resb NPT
c_len   resb NC
c_code  resb H_SYM + 2 * NC
pt_code resb H_SYM + 2 * NT
crclo   resb 256
crchi   resb 256
crc2lo  resb 256
crc2hi  resb 256
c_table resw 1 << CBITS
pt_table resw 1 << PBITS
inbuf   resb INBUF
window  resb WINSIZ
members resb MAXMEM * ENTRY
        resb 1024
stack_top:
bss_end:
