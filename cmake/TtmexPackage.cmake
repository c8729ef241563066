# make dist: the Octave package of every module in this tree, ttmex-<version>.tar.gz in the
# build folder, written afresh from the sources each time (it only copies files).
get_property(_ttmex_modules GLOBAL PROPERTY TTMEX_BUILT_MODULES)
list(JOIN _ttmex_modules "," _ttmex_module_text)
set(TTMEX_DIST_TARBALL "${PROJECT_BINARY_DIR}/ttmex-${PROJECT_VERSION}.tar.gz")
add_custom_target(dist
  COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DOUT_DIR=${PROJECT_BINARY_DIR}"
          "-DVERSION=${PROJECT_VERSION}" "-DMODULES=${_ttmex_module_text}"
          -P "${CMAKE_CURRENT_LIST_DIR}/MakeDist.cmake"
  VERBATIM)
