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
; nasm -f bin -DMAXMEM=n, with this folder on the include path (-I). With -DSEAMS a test build: the stamp and attribute calls are
; echoed, answers are taken from a redirected input, and the n-th rename into
; place fails when the byte after "FAILAT=" is n.
cpu 8086
bits 16

%ifndef MAXMEM                  ; members; lharc refuses to wrap more
%error "MAXMEM: give LZHSFX_MAX_MEMBERS of stub.h (-DMAXMEM=n)"
%endif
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

; The rest of the code, one file for each stage; assembled in this order.
%include "fail.inc"
%include "text.inc"
%include "input.inc"
%include "headers.inc"
%include "member.inc"
%include "lh5.inc"
%include "inplace.inc"
%include "messages.inc"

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
