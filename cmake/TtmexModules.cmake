# The five host modules, in build order; a folder that is not there yet is skipped.
set(TTMEX_MODULES coresave coreload skelfac grameig batchsolve)

set(TTMEX_MEX_DIR "${PROJECT_BINARY_DIR}/mex")
set(TTMEX_EXPORT_MAP "${CMAKE_CURRENT_LIST_DIR}/mexFunction.map")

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

# ttmex_add_module(NAME ENTRY source KERNELS lib...)
# Builds the host module NAME from its entry source and kernel libraries and puts its help
# file beside it, so that `help NAME` finds it next to the MEX file.
function(ttmex_add_module name)
  # The fuzz tree builds kernels alone: its modules would need a runtime the host cannot load.
  if(TTMEX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "ENTRY" "KERNELS" ${ARGN})
  ttmex_add_host_mex(${name} ${ARG_ENTRY} ${ARG_KERNELS} ttmex_host)
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/${name}.m" "${TTMEX_MEX_DIR}/${name}.m" COPYONLY)
endfunction()
