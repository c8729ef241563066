# Removes what make install put under a prefix: ttinfo, each module of modules.txt with its help
# file, the Python package ttmex (its files, the extension and the byte code Python made of them),
# and each of their folders once it is empty. Nothing else is touched. Run in script mode by the
# uninstall target:
#   cmake -DPREFIX=... -DBINDIR=... -DMODULEDIR=... -DPYTHONDIR=... -DSOURCE_DIR=... -P Uninstall.cmake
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
# The Python package: the files of python/ttmex that make install copies, the extension
# (_ttmex.<the interpreter's suffix>) and their byte code (__pycache__/<name>.<tag>.pyc).
set(package "${PREFIX}/${PYTHONDIR}/ttmex")
file(GLOB package_files RELATIVE "${SOURCE_DIR}/python/ttmex" "${SOURCE_DIR}/python/ttmex/*.py"
     "${SOURCE_DIR}/python/ttmex/*.pyi" "${SOURCE_DIR}/python/ttmex/py.typed")
file(GLOB extension "${package}/_ttmex.*.so")
list(APPEND files ${extension})
foreach(name IN LISTS package_files)
  list(APPEND files "${package}/${name}")
  if(name MATCHES "[.]py$")
    string(REGEX REPLACE "[.]py$" "" stem "${name}")
    file(GLOB byte_code "${package}/__pycache__/${stem}.*.pyc")
    list(APPEND files ${byte_code})
  endif()
endforeach()

foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    file(REMOVE "${file}")
    message(STATUS "Removed: ${file}")
  endif()
endforeach()
# Innermost first, so that each folder is empty once what it held is gone.
foreach(folder IN ITEMS "${package}/__pycache__" "${package}" "${PREFIX}/${PYTHONDIR}" "${PREFIX}/${MODULEDIR}")
  file(GLOB left "${folder}/*")
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}" AND NOT left)
    file(REMOVE_RECURSE "${folder}")
    message(STATUS "Removed: ${folder}")
  endif()
endforeach()
