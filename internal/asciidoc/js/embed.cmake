# Writes OUT, a C++ source defining asciidoc::EmbeddedScripts(): the name and
# text of every .js file in SRC_DIR, so that the converter scripts travel in
# the server binary.
file(GLOB files RELATIVE ${SRC_DIR} ${SRC_DIR}/*.js)
list(SORT files)
set(body "")
foreach(f ${files})
  file(READ ${SRC_DIR}/${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(LENGTH "${hex}" hexlen)
  math(EXPR len "${hexlen} / 2")
  string(MAKE_C_IDENTIFIER "${f}" id)
  string(APPEND decls "const char k_${id}[] = {${bytes} 0};\n")
  string(APPEND body "      {\"${f}\", std::string_view(k_${id}, ${len})},\n")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from internal/asciidoc/js by embed.cmake.\n#include \"internal/asciidoc/embedded_scripts.h\"\n\nnamespace asciidoc {\nnamespace {\n${decls}}  // namespace\n\nconst std::vector<EmbeddedScript>& EmbeddedScripts() {\n  static const std::vector<EmbeddedScript> scripts{\n${body}  };\n  return scripts;\n}\n\n}  // namespace asciidoc\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
