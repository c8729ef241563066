// [U, lambda] = grameig(A, r): at most r columns of an orthonormal basis U and the ascending
// eigenvalues lambda with A'A ~ U·diag(lambda)·U', by pivoted Cholesky of A'A.
#include <cstdint>

#include "checks.hpp"
#include "grameig_full.hpp"
#include "host.hpp"

namespace {

using namespace ttmex;

enum { IN_A, IN_R, NUM_INPUTS };
enum { OUT_U, OUT_LAMBDA };

void approximate(host::Call& call)
{
    host::Doubles A;
    std::int64_t r = 0;
    if (!host::read_real_doubles(call.inputs[IN_A], "A", 0, A) ||
        !host::read_integer(call.inputs[IN_R], "r", checks::grameig_r.lo, checks::grameig_r.hi, r))
        return;
    const std::size_t m = host::rows_of(call.inputs[IN_A]), n = host::columns_of(call.inputs[IN_A]);
    const std::size_t count = checks::grameig_columns(m, n, r);

    // The kernel writes straight into the outputs, made for every column asked for and left
    // uninitialised: pages of columns never reached are never touched. lambda is made whether
    // asked for or not, since the kernel needs it.
    double* U = nullptr;
    double* lambda = nullptr;
    host::Output basis = host::real_matrix(n, count, U);
    host::Output values = host::real_matrix(count, 1, lambda);
    std::ptrdiff_t k = 0;
    if (!dgrameig(static_cast<std::ptrdiff_t>(m), static_cast<std::ptrdiff_t>(n), A.real,
                  static_cast<std::ptrdiff_t>(count), U, lambda, k, threads_from_environment(), host::print_line,
                  host::poll_interrupt))
        return;

    // Fewer columns than asked for where the process ended at the rank of A'A.
    const auto kept = static_cast<std::size_t>(k);
    call.set(OUT_U, host::leading_part(std::move(basis), n, kept));
    if (call.outputs_asked > OUT_LAMBDA) call.set(OUT_LAMBDA, host::leading_part(std::move(values), kept, 1));
}

}  // namespace

void ttmex::module_entry(host::Call& call)
{
    host::run_entry(call, NUM_INPUTS, "Please specify A and r.\n", [&] { approximate(call); });
}
