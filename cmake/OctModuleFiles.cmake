# What an Octave-native module is built from besides its sources, written here alone: for the
# CMake build, and for the Octave package by make dist (MakeDist.cmake), whose Makefile compiles
# what it is given.
#   <module>/help.inc     the help text of the module's help file, its first block of comment
#                         lines without their comment signs, as one C++ raw string literal, for
#                         the oct-file to carry as its documentation (host/oct/entry.cpp)
#   <module>/exports.map  the version script that keeps every symbol local but G<module>, the
#                         installer Octave looks up
# include(OctModuleFiles) defines the two functions; at build time the help text is written by
#   cmake -DHELP_FILE=<module>.m -DOUT=<file> -P OctModuleFiles.cmake

# Writes text to file, leaving the file (and its time) alone where it already holds that text.
function(_ttmex_write_if_different file text)
  file(WRITE "${file}.new" "${text}")
  file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.new")
endfunction()

function(ttmex_write_oct_help help_file out)
  file(STRINGS "${help_file}" lines)
  set(text "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^%")
      break()
    endif()
    string(REGEX REPLACE "^%" "" line "${line}")
    string(APPEND text "${line}\n")
  endforeach()
  _ttmex_write_if_different("${out}" "R\"ttmexhelp(${text})ttmexhelp\"\n")
endfunction()

function(ttmex_write_oct_exports name out)
  _ttmex_write_if_different("${out}" "OCT {\n  global: G${name};\n  local: *;\n};\n")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ttmex_write_oct_help("${HELP_FILE}" "${OUT}")
endif()
