# Writes the Octave package ttmex-<version>.tar.gz: DESCRIPTION, COPYING, NEWS, INDEX, and src/
# with the sources, the help files, modules.txt and the package Makefile, which builds them by
# the same convention as every route, as Octave-native oct-files, and puts each module with its
# help file in inst/<arch>.
# Run in script mode by the dist target:
#   cmake -DSOURCE_DIR=... -DOUT_DIR=... -DVERSION=... -P MakeDist.cmake
cmake_minimum_required(VERSION 3.18)
set(TTMEX_TABLE "${SOURCE_DIR}/modules.txt")
include("${CMAKE_CURRENT_LIST_DIR}/TtmexTable.cmake")
ttmex_module_names(modules)

set(name "ttmex-${VERSION}")
set(stage "${OUT_DIR}/${name}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/inst" "${stage}/src")

foreach(folder IN ITEMS core host host/mex host/oct LISTS modules)
  file(GLOB files "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.hpp"
                  "${SOURCE_DIR}/${folder}/*.map" "${SOURCE_DIR}/${folder}/${folder}.m")
  file(COPY ${files} DESTINATION "${stage}/src/${folder}")
endforeach()
file(COPY "${SOURCE_DIR}/modules.txt" DESTINATION "${stage}/src")
file(COPY "${SOURCE_DIR}/package/Makefile" DESTINATION "${stage}/src")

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
