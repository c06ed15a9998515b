# Writes the text of INPUT into OUTPUT as the C++ function NAME returning it verbatim.
file(READ ${INPUT} text)
string(FIND "${text}" ")qor_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE ${OUTPUT} "// Made from ${INPUT} at build time.\nnamespace qor::shell {\nconst char* ${NAME}() {\n  return R\"qor_text(${text})qor_text\";\n}\n}  // namespace qor::shell\n")
