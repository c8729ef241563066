# Reading modules.txt (its path in TTMEX_TABLE), in a project and in script mode (cmake -P).

# ttmex_table(kind var): the words after `kind` on each of its lines, in order; for `module`
# lines, one "name[:blas]" item per module.
function(ttmex_table kind var)
  file(STRINGS "${TTMEX_TABLE}" lines REGEX "^${kind}[ \t]")
  set(items "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^${kind}[ \t]+" "" rest "${line}")
    separate_arguments(words UNIX_COMMAND "${rest}")
    if(kind STREQUAL "module")
      list(JOIN words ":" words)
    endif()
    list(APPEND items ${words})
  endforeach()
  set(${var} "${items}" PARENT_SCOPE)
endfunction()

# ttmex_module_names(var): the modules' names alone.
function(ttmex_module_names var)
  ttmex_table(module lines)
  list(TRANSFORM lines REPLACE ":.*" "")
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()

# ttmex_blas_module_names(var): the names of the modules that link the BLAS and LAPACK.
function(ttmex_blas_module_names var)
  ttmex_table(module lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(REPLACE ":" ";" words "${line}")
    list(POP_FRONT words name)
    if("blas" IN_LIST words)
      list(APPEND names ${name})
    endif()
  endforeach()
  set(${var} "${names}" PARENT_SCOPE)
endfunction()
