# make dist: the Octave package ttmex-<version>.tar.gz in the build folder, written afresh from
# the source tree each time (it only copies files).
set(TTMEX_DIST_TARBALL "${PROJECT_BINARY_DIR}/ttmex-${PROJECT_VERSION}.tar.gz")
add_custom_target(dist
  COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DOUT_DIR=${PROJECT_BINARY_DIR}"
          "-DVERSION=${PROJECT_VERSION}" -P "${CMAKE_CURRENT_LIST_DIR}/MakeDist.cmake"
  VERBATIM)

# make uninstall: removes what make install put under the prefix (see Uninstall.cmake).
add_custom_target(uninstall
  COMMAND "${CMAKE_COMMAND}" "-DPREFIX=${CMAKE_INSTALL_PREFIX}" "-DBINDIR=${CMAKE_INSTALL_BINDIR}"
          "-DMODULEDIR=${TTMEX_INSTALL_MODULEDIR}" "-DPYTHONDIR=${TTMEX_INSTALL_PYTHONDIR}"
          "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
          -P "${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake"
  VERBATIM)
