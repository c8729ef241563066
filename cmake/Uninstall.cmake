# Removes what make install put under a prefix: ttinfo, each module of modules.txt with its help
# file, and the modules' folder once it is empty. Nothing else is touched. Run in script mode by
# the uninstall target:
#   cmake -DPREFIX=... -DBINDIR=... -DMODULEDIR=... -DSOURCE_DIR=... -P Uninstall.cmake
# TTMEX_PREFIX in the environment (make uninstall PREFIX=...) overrides PREFIX.
cmake_minimum_required(VERSION 3.18)
if(DEFINED ENV{TTMEX_PREFIX} AND NOT "$ENV{TTMEX_PREFIX}" STREQUAL "")
  set(PREFIX "$ENV{TTMEX_PREFIX}")
endif()
set(TTMEX_TABLE "${SOURCE_DIR}/modules.txt")
include("${CMAKE_CURRENT_LIST_DIR}/TtmexTable.cmake")
ttmex_module_names(modules)

set(files "${PREFIX}/${BINDIR}/ttinfo")
foreach(module IN LISTS modules)
  list(APPEND files "${PREFIX}/${MODULEDIR}/${module}.oct" "${PREFIX}/${MODULEDIR}/${module}.m")
endforeach()
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    file(REMOVE "${file}")
    message(STATUS "Removed: ${file}")
  endif()
endforeach()
file(GLOB left "${PREFIX}/${MODULEDIR}/*")
if(IS_DIRECTORY "${PREFIX}/${MODULEDIR}" AND NOT left)
  file(REMOVE_RECURSE "${PREFIX}/${MODULEDIR}")
  message(STATUS "Removed: ${PREFIX}/${MODULEDIR}")
endif()
