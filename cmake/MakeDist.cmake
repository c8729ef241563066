# Writes the Octave package ttmex-<version>.tar.gz: DESCRIPTION, COPYING, NEWS, INDEX, and src/
# with the sources, the help files, the package Makefile and what it builds from besides them,
# written here from modules.txt and by the CMake build's own code: modules.mk (the table's modules
# and flags, in make's words) and each module's help.inc and exports.map (OctModuleFiles.cmake).
# The Makefile builds the modules by the same convention as every route, as Octave-native
# oct-files, and puts each module with its help file in inst/<arch>.
# Run in script mode by the dist target:
#   cmake -DSOURCE_DIR=... -DOUT_DIR=... -DVERSION=... -P MakeDist.cmake
cmake_minimum_required(VERSION 3.18)
set(TTMEX_TABLE "${SOURCE_DIR}/modules.txt")
include("${CMAKE_CURRENT_LIST_DIR}/TtmexTable.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/OctModuleFiles.cmake")
ttmex_module_names(modules)
ttmex_blas_module_names(blas_modules)

set(name "ttmex-${VERSION}")
set(stage "${OUT_DIR}/${name}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/inst" "${stage}/src")

foreach(folder IN ITEMS core host host/mex host/oct LISTS modules)
  file(GLOB files "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.hpp"
                  "${SOURCE_DIR}/${folder}/*.map" "${SOURCE_DIR}/${folder}/${folder}.m")
  file(COPY ${files} DESTINATION "${stage}/src/${folder}")
endforeach()
file(COPY "${SOURCE_DIR}/package/Makefile" DESTINATION "${stage}/src")
foreach(name IN LISTS modules)
  ttmex_write_oct_help("${SOURCE_DIR}/${name}/${name}.m" "${stage}/src/${name}/help.inc")
  ttmex_write_oct_exports(${name} "${stage}/src/${name}/exports.map")
endforeach()
set(make_lines "# The modules and flags of modules.txt, written by make dist for the Makefile beside this file.\n")
foreach(kind IN ITEMS cxxflags ldflags octave_blas)
  ttmex_table(${kind} words)
  list(JOIN words " " words)
  string(TOUPPER "${kind}" variable)
  string(APPEND make_lines "TABLE_${variable} := ${words}\n")
endforeach()
list(JOIN modules " " words)
string(APPEND make_lines "MODULES := ${words}\n")
list(JOIN blas_modules " " words)
string(APPEND make_lines "BLAS_MODULES := ${words}\n")
file(WRITE "${stage}/src/modules.mk" "${make_lines}")

set(TTMEX_VERSION "${VERSION}")
string(TIMESTAMP TTMEX_DATE "%Y-%m-%d" UTC)
configure_file("${SOURCE_DIR}/package/DESCRIPTION.in" "${stage}/DESCRIPTION" @ONLY)
file(COPY "${SOURCE_DIR}/COPYING" "${SOURCE_DIR}/NEWS" DESTINATION "${stage}")
list(JOIN modules " " text)
file(WRITE "${stage}/INDEX" "ttmex >> Tensor-train files and low-rank kernels\n"
                            "Tensor-train modules\n ${text}\n")

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${name}.tar.gz" "${name}"
  WORKING_DIRECTORY "${OUT_DIR}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not write ${OUT_DIR}/${name}.tar.gz")
endif()
message(STATUS "Octave package: ${OUT_DIR}/${name}.tar.gz")
