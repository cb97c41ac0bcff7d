# cmake -DINPUT=<font file> -DOUTPUT=<.cpp> -DSYMBOL=<array name> -P EmbedFont.cmake
# Writes the file's bytes as a constant array `SYMBOL` with its length in `SYMBOL_size`.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" body "${body}")
file(WRITE ${OUTPUT}
  "// Made at build time from ${INPUT}.\n"
  "namespace nuvrel::editor {\n"
  "extern const unsigned char ${SYMBOL}[] = {\n${body}\n};\n"
  "extern const unsigned int ${SYMBOL}_size = ${bytes};\n"
  "}  // namespace nuvrel::editor\n")
