# Octave MEX modules. Compiler and linker settings come from mkoctfile itself, so the modules are
# built as `mkoctfile --mex` would build them on this machine.
find_program(MKOCTFILE mkoctfile REQUIRED)

function(_ttmex_mkoctfile_query var name)
  execute_process(COMMAND "${MKOCTFILE}" -p ${name}
    OUTPUT_VARIABLE value ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(value UNIX_COMMAND "${value}")
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

_ttmex_mkoctfile_query(_oct_incflags INCFLAGS)
_ttmex_mkoctfile_query(_oct_ldflags DL_LDFLAGS)
_ttmex_mkoctfile_query(_oct_libdir OCTLIBDIR)
_ttmex_mkoctfile_query(_oct_libs OCTAVE_LIBS)
# The host's BLAS and LAPACK, by the names modules.txt lists.
set(TTMEX_BLAS_LAPACK_LIBS "")
foreach(name IN LISTS TTMEX_OCTAVE_BLAS)
  _ttmex_mkoctfile_query(libs ${name})
  list(APPEND TTMEX_BLAS_LAPACK_LIBS ${libs})
endforeach()

set(OCTAVE_INCLUDE_DIRS "")
foreach(flag IN LISTS _oct_incflags)
  string(REGEX REPLACE "^-I" "" dir "${flag}")
  list(APPEND OCTAVE_INCLUDE_DIRS "${dir}")
endforeach()
# -shared comes with CMake's MODULE libraries; the rest (such as -Bsymbolic) is kept.
list(REMOVE_ITEM _oct_ldflags "-shared")

# Octave on Debian links BLAS/LAPACK with 32-bit integers (octave-config.h:
# OCTAVE_SIZEOF_F77_INT_TYPE 4).
set(TTMEX_BLAS_INT64 OFF)
message(STATUS "Octave MEX: ${OCTAVE_INCLUDE_DIRS}; BLAS/LAPACK: ${TTMEX_BLAS_LAPACK_LIBS}")

add_library(ttmex_mex_api INTERFACE)
target_include_directories(ttmex_mex_api SYSTEM INTERFACE ${OCTAVE_INCLUDE_DIRS})

function(ttmex_add_host_mex name entry)
  add_library(${name}_mex MODULE ${entry})
  target_link_libraries(${name}_mex PRIVATE ${ARGN} ttmex_mex_api "-L${_oct_libdir}" ${_oct_libs})
  target_link_options(${name}_mex PRIVATE ${_oct_ldflags}
    "-Wl,--version-script=${TTMEX_EXPORT_MAP}" ${TTMEX_LDFLAGS})
  set_target_properties(${name}_mex PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY "${TTMEX_MEX_DIR}"
    LINK_DEPENDS "${TTMEX_EXPORT_MAP}")
endfunction()
