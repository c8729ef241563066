// [Q, S, I] = skelfac(Y, tol): cross approximation of Y with full pivoting, compressed to an
// orthonormal factor Q, coefficients S and the 1-based pivot rows I.
#include "mex_interface.hpp"
#include "skelfac_kernel.hpp"

namespace {

using namespace ttmex;

enum { IN_Y, IN_TOL, NUM_INPUTS };
enum { OUT_Q, OUT_S, OUT_I };

void approximate(int nlhs, mxArray* plhs[], const mxArray* prhs[])
{
    host::RealMatrix y;
    double tol = 0;
    Skeleton result;
    if (!host::read_real_unfolding(prhs[IN_Y], "Y", y) ||
        !host::read_real_scalar(prhs[IN_TOL], "tol", tol) ||
        !dskelfac(y.rows, y.cols, y.data, tol, result, threads_from_environment(), host::print_line,
                  host::poll_interrupt))
        return;

    // Held until every requested output exists, so that a failure on the way sets none.
    host::ArrayPtr q = host::matrix_of(result.Q.data(), y.rows, result.r);
    host::ArrayPtr s, i;
    if (nlhs > OUT_S) s = host::matrix_of(result.S.data(), result.r, y.cols);
    if (nlhs > OUT_I) i = host::matrix_of(result.I.data(), 1, result.r);
    plhs[OUT_Q] = q.release();
    if (s) plhs[OUT_S] = s.release();
    if (i) plhs[OUT_I] = i.release();
}

}  // namespace

TTMEX_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    host::run_entry(nrhs, NUM_INPUTS, "Give at least Y and tol\n",
                    [&] { approximate(nlhs, plhs, prhs); });
}
