# The modules as modules.txt describes them, built by one convention: core/*.cpp and host/*.cpp
# in every module with the binding's host/<binding>/*.cpp, <name>/<name>_entry.cpp as its entry,
# the other .cpp files of <name>/ as its kernel. Defines TTMEX_MODULES, and the targets
# ttmex_core, ttmex_blas, ttmex_host, ttmex_host_mex, <name>_kernel and <name>_mex.
set(TTMEX_TABLE "${PROJECT_SOURCE_DIR}/modules.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TTMEX_TABLE}")

include(TtmexTable)
ttmex_table(cxxflags TTMEX_CXXFLAGS)
ttmex_table(ldflags TTMEX_LDFLAGS)
ttmex_table(exports TTMEX_EXPORTS)
ttmex_table(octave_blas TTMEX_OCTAVE_BLAS)
ttmex_table(module _ttmex_module_lines)
set(TTMEX_EXPORT_MAP "${PROJECT_SOURCE_DIR}/${TTMEX_EXPORTS}")
add_compile_options(${TTMEX_CXXFLAGS})

set(TTMEX_MEX_DIR "${PROJECT_BINARY_DIR}/mex")
include(GNUInstallDirs)
set(TTMEX_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/ttmex" CACHE STRING
    "Where make install puts the Octave-native modules and their help files, below the prefix")
# The Python package ttmex goes beside them, in <prefix>/<this folder>/ttmex.
set(TTMEX_INSTALL_PYTHONDIR "${TTMEX_INSTALL_MODULEDIR}/python")

# Each host file defines the interface target ttmex_mex_api (its mex.h), the list
# TTMEX_BLAS_LAPACK_LIBS (the host's own BLAS and LAPACK), TTMEX_BLAS_INT64 (their integer
# width) and the function ttmex_add_host_mex(name entry libs...).
if(TTMEX_HOST STREQUAL "octave")
  include(OctaveMex)
elseif(TTMEX_HOST STREQUAL "matlab")
  include(MatlabMex)
else()
  message(FATAL_ERROR "TTMEX_HOST must be octave or matlab, not '${TTMEX_HOST}'")
endif()

# The host-free layer, and the host's BLAS/LAPACK for the kernels that call them.
file(GLOB _ttmex_core CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/core/*.cpp")
add_library(ttmex_core STATIC ${_ttmex_core})
target_include_directories(ttmex_core PUBLIC "${PROJECT_SOURCE_DIR}/core")
# The kernels' threads, for every program that links the layer (the tests too).
find_package(Threads REQUIRED)
target_link_libraries(ttmex_core PUBLIC Threads::Threads)
add_library(ttmex_blas INTERFACE)
target_link_libraries(ttmex_blas INTERFACE ${TTMEX_BLAS_LAPACK_LIBS})
if(TTMEX_BLAS_INT64)
  target_compile_definitions(ttmex_core PUBLIC TTMEX_BLAS_INT64)
endif()

# The host layer, written once, and its MEX binding, whose objects every MEX module takes whole
# (mexFunction is referenced by the host alone, so a static library would leave it out).
file(GLOB _ttmex_host CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/host/*.cpp")
add_library(ttmex_host STATIC ${_ttmex_host})
target_include_directories(ttmex_host PUBLIC "${PROJECT_SOURCE_DIR}/host")
target_link_libraries(ttmex_host PUBLIC ttmex_core)
file(GLOB _ttmex_host_mex CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/host/mex/*.cpp")
add_library(ttmex_host_mex OBJECT ${_ttmex_host_mex})
target_link_libraries(ttmex_host_mex PUBLIC ttmex_host ttmex_mex_api)

# One target per binding that builds its modules alone, with what they link and nothing else
# (make demo builds ttmex_oct_modules): ttmex_mex_modules, and ttmex_oct_modules where the host
# has its own binding.
add_custom_target(ttmex_mex_modules)
if(COMMAND ttmex_add_host_oct)
  add_custom_target(ttmex_oct_modules)
endif()
set(TTMEX_MODULES "")
foreach(line IN LISTS _ttmex_module_lines)
  string(REPLACE ":" ";" words "${line}")
  list(POP_FRONT words name)
  list(APPEND TTMEX_MODULES ${name})
  set(dir "${PROJECT_SOURCE_DIR}/${name}")
  set(entry "${dir}/${name}_entry.cpp")
  if(NOT EXISTS "${entry}" OR NOT EXISTS "${dir}/${name}.m")
    message(FATAL_ERROR "modules.txt names ${name}, but ${name}/${name}_entry.cpp or "
                        "${name}/${name}.m is missing")
  endif()
  file(GLOB kernel CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(REMOVE_ITEM kernel "${entry}")
  # A module whose folder holds its entry alone has an empty kernel.
  set(scope PUBLIC)
  if(kernel)
    add_library(${name}_kernel STATIC ${kernel})
  else()
    add_library(${name}_kernel INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name}_kernel ${scope} "${dir}")
  target_link_libraries(${name}_kernel ${scope} ttmex_core)
  if("blas" IN_LIST words)
    target_link_libraries(${name}_kernel ${scope} ttmex_blas)
  endif()

  # The fuzz tree builds kernels alone: its modules would need a runtime the host cannot load.
  if(TTMEX_FUZZ)
    continue()
  endif()
  ttmex_add_host_mex(${name} "${entry}" ${name}_kernel ttmex_host_mex)
  add_dependencies(ttmex_mex_modules ${name}_mex)
  # The help file beside the MEX file, so that `help NAME` finds it.
  configure_file("${dir}/${name}.m" "${TTMEX_MEX_DIR}/${name}.m" COPYONLY)
  if(COMMAND ttmex_add_host_oct)
    # The same entry as an oct-file, carrying the help text; the help file beside it serves
    # `test NAME` and `demo NAME`.
    ttmex_add_host_oct(${name} "${entry}" "${dir}/${name}.m" ${name}_kernel)
    add_dependencies(ttmex_oct_modules ${name}_oct)
    configure_file("${dir}/${name}.m" "${TTMEX_OCT_DIR}/${name}.m" COPYONLY)
  endif()
  if(TARGET ${name}_oct)
    install(TARGETS ${name}_oct LIBRARY DESTINATION "${TTMEX_INSTALL_MODULEDIR}")
  else()
    install(TARGETS ${name}_mex LIBRARY DESTINATION "${TTMEX_INSTALL_MODULEDIR}")
  endif()
  install(FILES "${dir}/${name}.m" DESTINATION "${TTMEX_INSTALL_MODULEDIR}")
endforeach()
# Octave gets the native modules, which hand their outputs over without a copy; the MEX files,
# for MATLAB or for Octave users who want them, stay in the build tree.
if(TTMEX_HOST STREQUAL "octave")
  install(CODE "message(STATUS \"The MEX files of the same modules are in ${TTMEX_MEX_DIR}\")")
endif()
