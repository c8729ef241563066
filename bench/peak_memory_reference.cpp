// The host's own share of a module's peak memory, for the peak memory benchmark:
//   peak_memory_reference(x)              takes x's data as a module entry does
//   y = peak_memory_reference(n, complex) hands back an n x 1 double column, every element set
//                                         (to ones: a zero imaginary part would make the host
//                                         narrow the result to a real one)
// Built by the benchmark with mkoctfile; not a module.
#include <algorithm>

#include "mex.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    (void)nlhs;
    if (nrhs == 1) {
        volatile const double* real = mxGetPr(prhs[0]);
        volatile const double* imag = mxIsComplex(prhs[0]) ? mxGetPi(prhs[0]) : nullptr;
        (void)real;
        (void)imag;
        return;
    }
    const auto count = static_cast<mwSize>(mxGetScalar(prhs[0]));
    const bool complex = mxGetScalar(prhs[1]) != 0;
    plhs[0] = mxCreateUninitNumericMatrix(count, 1, mxDOUBLE_CLASS, complex ? mxCOMPLEX : mxREAL);
    std::fill_n(mxGetPr(plhs[0]), count, 1.0);
    if (complex) std::fill_n(mxGetPi(plhs[0]), count, 1.0);
}
