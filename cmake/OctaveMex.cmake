# Octave's modules, as MEX files and as Octave-native oct-files. Compiler and linker settings come
# from mkoctfile itself, so the modules are built as `mkoctfile --mex` and `mkoctfile` would build
# them on this machine.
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

# The Octave-native binding and the oct-files: <name>.oct in TTMEX_OCT_DIR with its help file
# beside it, exporting only the function Octave looks up to install it, G<name>.
set(TTMEX_OCT_DIR "${PROJECT_BINARY_DIR}/oct")
file(GLOB _ttmex_host_oct CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/host/oct/binding.cpp")
add_library(ttmex_host_oct OBJECT ${_ttmex_host_oct})
target_include_directories(ttmex_host_oct PUBLIC "${PROJECT_SOURCE_DIR}/host/oct")
target_link_libraries(ttmex_host_oct PUBLIC ttmex_host ttmex_mex_api)

include(OctModuleFiles)
function(ttmex_add_host_oct name entry help_file)
  set(help "${PROJECT_BINARY_DIR}/help/${name}/help.inc")
  add_custom_command(OUTPUT "${help}"
    COMMAND "${CMAKE_COMMAND}" "-DHELP_FILE=${help_file}" "-DOUT=${help}"
            -P "${PROJECT_SOURCE_DIR}/cmake/OctModuleFiles.cmake"
    DEPENDS "${help_file}" "${PROJECT_SOURCE_DIR}/cmake/OctModuleFiles.cmake" VERBATIM)
  set(exports "${PROJECT_BINARY_DIR}/help/${name}/exports.map")
  ttmex_write_oct_exports(${name} "${exports}")
  add_library(${name}_oct MODULE "${PROJECT_SOURCE_DIR}/host/oct/entry.cpp" ${entry} "${help}")
  target_compile_definitions(${name}_oct PRIVATE "TTMEX_MODULE=${name}")
  target_include_directories(${name}_oct PRIVATE "${PROJECT_BINARY_DIR}/help/${name}")
  target_link_libraries(${name}_oct PRIVATE ${ARGN} ttmex_host_oct "-L${_oct_libdir}" ${_oct_libs})
  target_link_options(${name}_oct PRIVATE ${_oct_ldflags} "-Wl,--version-script=${exports}"
    ${TTMEX_LDFLAGS})
  set_target_properties(${name}_oct PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".oct"
    LIBRARY_OUTPUT_DIRECTORY "${TTMEX_OCT_DIR}"
    LINK_DEPENDS "${exports}")
endfunction()
