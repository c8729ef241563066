# cmake -DHELP_FILE=<module>.m -DOUT=<file> -P HelpText.cmake: writes the help text of a module's
# help file, its first block of comment lines without their comment signs, as one C++ raw string
# literal, for the Octave-native module to carry as its documentation.
file(STRINGS "${HELP_FILE}" lines)
set(text "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^%")
    break()
  endif()
  string(REGEX REPLACE "^%" "" line "${line}")
  string(APPEND text "${line}\n")
endforeach()
file(WRITE "${OUT}.new" "R\"ttmexhelp(${text})ttmexhelp\"\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
