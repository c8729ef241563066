# MATLAB MEX modules through CMake's FindMatlab: cmake -DTTMEX_HOST=matlab.
# Untested: no MATLAB is available on the machines this project is built and tested on. Linux and
# macOS only: the file modules use POSIX file I/O. It
# compiles the same entries and kernels against MATLAB's mex.h (the R2017b API, with separate
# real and imaginary parts as the entries expect) and links MATLAB's own libmwblas and
# libmwlapack, whose integers are 64-bit.
find_package(Matlab REQUIRED COMPONENTS MX_LIBRARY BLAS_LIBRARY LAPACK_LIBRARY)

set(TTMEX_BLAS_INT64 ON)
set(TTMEX_BLAS_LAPACK_LIBS ${Matlab_LAPACK_LIBRARY} ${Matlab_BLAS_LIBRARY})

# utIsInterruptPending, the flag of a pending Ctrl-C that the host layer polls, is in MATLAB's libut.
find_library(TTMEX_MATLAB_UT NAMES ut libut REQUIRED NO_DEFAULT_PATH PATHS
  "${Matlab_ROOT_DIR}/bin/glnxa64" "${Matlab_ROOT_DIR}/bin/maci64" "${Matlab_ROOT_DIR}/bin/maca64")

add_library(ttmex_mex_api INTERFACE)
target_link_libraries(ttmex_mex_api INTERFACE "${TTMEX_MATLAB_UT}")
target_include_directories(ttmex_mex_api SYSTEM INTERFACE ${Matlab_INCLUDE_DIRS})
target_compile_definitions(ttmex_mex_api INTERFACE MATLAB_DEFAULT_RELEASE=R2017b)

function(ttmex_add_host_mex name entry)
  matlab_add_mex(NAME ${name}_mex MODULE OUTPUT_NAME ${name} SRC ${entry} LINK_TO ${ARGN})
  set_target_properties(${name}_mex PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${TTMEX_MEX_DIR}")
endfunction()
