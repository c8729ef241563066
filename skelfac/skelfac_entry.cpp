// [Q, S, I] = skelfac(Y, tol): cross approximation of Y with full pivoting, compressed to an
// orthonormal factor Q, coefficients S and the 1-based pivot rows I.
#include "host.hpp"
#include "skelfac_kernel.hpp"

namespace {

using namespace ttmex;

enum { IN_Y, IN_TOL, NUM_INPUTS };
enum { OUT_Q, OUT_S, OUT_I };

void approximate(host::Call& call)
{
    host::RealMatrix y;
    double tol = 0;
    if (!host::read_real_unfolding(call.inputs[IN_Y], "Y", y) ||
        !host::read_real_scalar(call.inputs[IN_TOL], "tol", tol))
        return;
    // The outputs are made once the rank is known, and the kernel writes its result into them.
    // Held until the kernel has returned, so that a failure on the way sets none.
    host::Output q, s, i;
    const auto outputs = [&](std::size_t r) {
        SkeletonOut out;
        q = host::real_matrix(y.rows, r, out.Q);
        if (call.outputs_asked > OUT_S) s = host::real_matrix(r, y.cols, out.S);
        if (call.outputs_asked > OUT_I) i = host::real_matrix(1, r, out.I);
        return out;
    };
    if (!dskelfac(y.rows, y.cols, y.data, tol, outputs, threads_from_environment(), host::print_line,
                  host::poll_interrupt))
        return;
    call.set(OUT_Q, std::move(q));
    if (s) call.set(OUT_S, std::move(s));
    if (i) call.set(OUT_I, std::move(i));
}

}  // namespace

void ttmex::module_entry(host::Call& call)
{
    host::run_entry(call, NUM_INPUTS, "Give at least Y and tol\n", [&] { approximate(call); });
}
