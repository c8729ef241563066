# The five host modules, in build order; a folder that is not there yet is skipped.
set(TTMEX_MODULES coresave coreload skelfac grameig batchsolve)

set(TTMEX_MEX_DIR "${PROJECT_BINARY_DIR}/mex")
set(TTMEX_EXPORT_MAP "${CMAKE_CURRENT_LIST_DIR}/mexFunction.map")

# make install puts the modules and their help files in one folder for the host's path.
include(GNUInstallDirs)
set(TTMEX_INSTALL_MEXDIR "${CMAKE_INSTALL_LIBDIR}/ttmex" CACHE STRING
    "Where make install puts the MEX modules and their help files, below the prefix")
include(TtmexSources)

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

# ttmex_add_module(NAME)
# Builds the host module NAME from the manifest NAME/sources.txt (see TtmexSources.cmake): the
# kernel library NAME_kernel from its kernel sources, linked with the shared parts it uses, and
# the MEX file from its entry. Its help file goes beside the MEX file, so that `help NAME` finds
# it, and both are installed.
function(ttmex_add_module name)
  if(ARGN)
    message(FATAL_ERROR "ttmex_add_module(${name}) takes the module's name alone; its sources "
                        "are listed in ${name}/sources.txt")
  endif()
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  ttmex_manifest("${dir}" entry entry)
  ttmex_manifest("${dir}" kernel kernel)
  ttmex_manifest("${dir}" uses uses)
  list(LENGTH entry entries)
  if(NOT entries EQUAL 1)
    message(FATAL_ERROR "${dir}/sources.txt must name one entry, not '${entry}'")
  endif()

  set(parts ttmex_report)
  foreach(part IN LISTS uses)
    if(TARGET ttmex_${part})
      list(APPEND parts ttmex_${part})
    elseif(TARGET ${part})
      list(APPEND parts ${part})
    else()
      message(FATAL_ERROR "${dir}/sources.txt uses '${part}', which is no shared part")
    endif()
  endforeach()
  if(kernel)
    add_library(${name}_kernel STATIC ${kernel})
    target_include_directories(${name}_kernel PUBLIC "${dir}")
    target_link_libraries(${name}_kernel PUBLIC ${parts})
  else()
    add_library(${name}_kernel INTERFACE)
    target_include_directories(${name}_kernel INTERFACE "${dir}")
    target_link_libraries(${name}_kernel INTERFACE ${parts})
  endif()

  # The fuzz tree builds kernels alone: its modules would need a runtime the host cannot load.
  if(TTMEX_FUZZ)
    return()
  endif()
  ttmex_add_host_mex(${name} ${entry} ${name}_kernel ttmex_host)
  configure_file("${dir}/${name}.m" "${TTMEX_MEX_DIR}/${name}.m" COPYONLY)
  install(TARGETS ${name}_mex LIBRARY DESTINATION "${TTMEX_INSTALL_MEXDIR}")
  install(FILES "${dir}/${name}.m" DESTINATION "${TTMEX_INSTALL_MEXDIR}")
  set_property(GLOBAL APPEND PROPERTY TTMEX_BUILT_MODULES ${name})
endfunction()
