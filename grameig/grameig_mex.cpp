// [U, lambda] = grameig(A, r): at most r columns of an orthonormal basis U and the ascending
// eigenvalues lambda with A'A ~ U·diag(lambda)·U', by pivoted Cholesky of A'A.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "grameig_full.hpp"
#include "host_args.hpp"
#include "mex.h"

namespace {

using namespace ttmex;

enum { IN_A, IN_R, NUM_INPUTS };
enum { OUT_U, OUT_LAMBDA };

constexpr std::int64_t int32_min = -2147483647 - 1;
constexpr std::int64_t int32_max = 2147483647;

void approximate(int nlhs, mxArray* plhs[], const mxArray* prhs[])
{
    host::Doubles A;
    std::int64_t r = 0;
    if (!host::read_real_doubles(prhs[IN_A], "A", 0, A) ||
        !host::read_integer(prhs[IN_R], "r", int32_min, int32_max, r))
        return;
    const auto m = static_cast<std::ptrdiff_t>(mxGetM(prhs[IN_A]));
    const auto n = static_cast<std::ptrdiff_t>(mxGetN(prhs[IN_A]));
    // More columns than A has are never asked of the kernel; zero or less yields none.
    const std::ptrdiff_t columns = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(r), n);

    const std::size_t count = columns > 0 ? static_cast<std::size_t>(columns) : 0;
    std::vector<double> U(array_elements(static_cast<std::size_t>(n), count)), lambda(count);
    const std::ptrdiff_t k = dgrameig(m, n, A.real, columns, U.data(), lambda.data());
    if (k < 0) {
        host::print_line("A has more columns than the BLAS library can index\n");
        return;
    }

    plhs[OUT_U] = mxCreateDoubleMatrix(static_cast<mwSize>(n), static_cast<mwSize>(k), mxREAL);
    std::copy(U.begin(), U.begin() + n * k, mxGetPr(plhs[OUT_U]));
    if (nlhs > OUT_LAMBDA) {
        plhs[OUT_LAMBDA] = mxCreateDoubleMatrix(static_cast<mwSize>(k), 1, mxREAL);
        std::copy(lambda.begin(), lambda.begin() + k, mxGetPr(plhs[OUT_LAMBDA]));
    }
}

}  // namespace

TTMEX_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < NUM_INPUTS) {
        mexPrintf("Please specify A and r.\n");
        return;
    }
    host::run_guarded([&] { approximate(nlhs, plhs, prhs); });
}
