// [Q, S, I] = skelfac(Y, tol): cross approximation of Y with full pivoting, compressed to an
// orthonormal factor Q, coefficients S and the 1-based pivot rows I.
#include <vector>

#include "host_args.hpp"
#include "mex.h"
#include "skelfac_kernel.hpp"

namespace {

using namespace ttmex;
using host::ArrayPtr;

enum { IN_Y, IN_TOL, NUM_INPUTS };
enum { OUT_Q, OUT_S, OUT_I };

ArrayPtr matrix_of(const std::vector<double>& values, std::size_t rows, std::size_t cols)
{
    ArrayPtr array(mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL));
    copy_doubles(values.size(), values.data(), mxGetPr(array.get()));
    return array;
}

void approximate(int nlhs, mxArray* plhs[], const mxArray* prhs[])
{
    host::RealMatrix y;
    double tol = 0;
    if (!host::read_real_unfolding(prhs[IN_Y], "Y", y) ||
        !host::read_real_scalar(prhs[IN_TOL], "tol", tol))
        return;
    Skeleton result;
    if (!dskelfac(y.rows, y.cols, y.data, tol, result, host::print_line)) return;

    // Held until every requested output exists, so that a failure on the way sets none.
    ArrayPtr q = matrix_of(result.Q, y.rows, result.r);
    ArrayPtr s, i;
    if (nlhs > OUT_S) s = matrix_of(result.S, result.r, y.cols);
    if (nlhs > OUT_I) i = matrix_of(result.I, 1, result.r);
    plhs[OUT_Q] = q.release();
    if (s) plhs[OUT_S] = s.release();
    if (i) plhs[OUT_I] = i.release();
}

}  // namespace

TTMEX_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < NUM_INPUTS) {
        mexPrintf("Give at least Y and tol\n");
        return;
    }
    host::run_guarded([&] { approximate(nlhs, plhs, prhs); });
}
