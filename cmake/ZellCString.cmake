# zell_c_string_literal(<out-var> <text>): <text> as a C/C++ string literal (with its quotes) that
# holds exactly its bytes, whatever they are ('"', '\', ';', "$<", line ends, non-ASCII): every
# byte is written as a hex escape. Used for texts that reach a source as a compile definition,
# such as a CLI path given at configure time.
include_guard(GLOBAL)

function(zell_c_string_literal out_var text)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  set(${out_var} "\"${escaped}\"" PARENT_SCOPE)
endfunction()
