// [U, lambda] = grameig(A, r): at most r columns of an orthonormal basis U and the ascending
// eigenvalues lambda with A'A ~ U·diag(lambda)·U', by pivoted Cholesky of A'A.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "grameig_full.hpp"
#include "mex_interface.hpp"
#include "sizes.hpp"

namespace {

using namespace ttmex;

enum { IN_A, IN_R, NUM_INPUTS };
enum { OUT_U, OUT_LAMBDA };

void approximate(int nlhs, mxArray* plhs[], const mxArray* prhs[])
{
    host::Doubles A;
    std::int64_t r = 0;
    if (!host::read_real_doubles(prhs[IN_A], "A", 0, A) ||
        !host::read_integer(prhs[IN_R], "r", std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max(), r))
        return;
    const auto m = static_cast<std::ptrdiff_t>(mxGetM(prhs[IN_A]));
    const auto n = static_cast<std::ptrdiff_t>(mxGetN(prhs[IN_A]));
    // More columns than A has are never asked of the kernel; zero or less yields none. Without
    // rows, A has a Gram matrix of zeros, whose first pivot is exactly zero: no column, and no
    // workspace for any.
    const std::ptrdiff_t columns = m == 0 ? 0 : std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(r), n);

    const std::size_t count = columns > 0 ? static_cast<std::size_t>(columns) : 0;
    // U is left uninitialised: the kernel writes every column it hands back, and pages of columns
    // never reached are never touched.
    const auto U = std::make_unique_for_overwrite<double[]>(array_elements(static_cast<std::size_t>(n), count));
    std::vector<double> lambda(count);
    std::ptrdiff_t k = 0;
    if (!dgrameig(m, n, A.real, columns, U.get(), lambda.data(), k, threads_from_environment(),
                  host::print_line, host::poll_interrupt))
        return;

    const auto kept = static_cast<std::size_t>(k);
    host::ArrayPtr basis = host::matrix_of(U.get(), static_cast<std::size_t>(n), kept);
    host::ArrayPtr values;
    if (nlhs > OUT_LAMBDA) values = host::matrix_of(lambda.data(), kept, 1);
    plhs[OUT_U] = basis.release();
    if (values) plhs[OUT_LAMBDA] = values.release();
}

}  // namespace

TTMEX_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    host::run_entry(nrhs, NUM_INPUTS, "Please specify A and r.\n",
                    [&] { approximate(nlhs, plhs, prhs); });
}
