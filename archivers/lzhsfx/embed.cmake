# cmake -DIN=file -DOUT=file.c -P embed.cmake: the bytes of IN as a C array.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "/* Generated from lzhsfx.asm; do not edit. */\n"
                  "#include \"archivers/lzhsfx/stub.h\"\n"
                  "const unsigned char lzhsfx_stub[] = {\n${bytes}};\n"
                  "const unsigned long lzhsfx_stub_size = sizeof lzhsfx_stub;\n")
