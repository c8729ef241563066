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
_ttmex_mkoctfile_query(_oct_blas BLAS_LIBS)
_ttmex_mkoctfile_query(_oct_lapack LAPACK_LIBS)
_ttmex_mkoctfile_query(_oct_flibs FLIBS)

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
set(TTMEX_BLAS_LAPACK_LIBS ${_oct_lapack} ${_oct_blas} ${_oct_flibs})
message(STATUS "Octave MEX: ${OCTAVE_INCLUDE_DIRS}; BLAS/LAPACK: ${_oct_lapack} ${_oct_blas}")

add_library(ttmex_mex_api INTERFACE)
target_include_directories(ttmex_mex_api SYSTEM INTERFACE ${OCTAVE_INCLUDE_DIRS})

function(ttmex_add_host_mex name entry)
  add_library(${name}_mex MODULE ${entry})
  target_link_libraries(${name}_mex PRIVATE ${ARGN} ttmex_mex_api "-L${_oct_libdir}" ${_oct_libs})
  target_link_options(${name}_mex PRIVATE ${_oct_ldflags}
    "-Wl,--version-script=${TTMEX_EXPORT_MAP}" "-Wl,--no-undefined")
  set_target_properties(${name}_mex PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY "${TTMEX_MEX_DIR}"
    LINK_DEPENDS "${TTMEX_EXPORT_MAP}")
endfunction()
