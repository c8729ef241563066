// X = batchsolve(A, F): solves the K systems A(:, :, i) * X(:, i) = F(:, i), handing each one
// to the host's own mldivide; X = batchsolve(A, F, 'lu') solves them by LU, without the host.
#include <limits>
#include <new>

#include "batchsolve_kernel.hpp"
#include "mex_interface.hpp"

namespace {

using namespace ttmex;

enum { IN_A, IN_F, NUM_INPUTS, IN_METHOD = NUM_INPUTS };
enum { OUT_X };

// The status printed for a system whose mldivide raised an error, which the trap turns into an
// exception object rather than a number, or ran out of memory.
constexpr int host_error = 1;

void solve(int nrhs, mxArray* plhs[], const mxArray* prhs[])
{
    // A's class is checked before its row count is taken as n, its size once F gives K.
    host::Doubles a, f;
    if (!host::read_doubles(prhs[IN_A], "A", 0, a)) return;
    const std::size_t n = mxGetM(prhs[IN_A]);
    if (!host::read_doubles_with_rows(prhs[IN_F], "F", n, f)) return;
    const std::size_t count = mxGetN(prhs[IN_F]);
    std::size_t elements = 0;
    if (!batch_elements(n, count, std::numeric_limits<mwSize>::max(), elements, host::print_line) ||
        !host::read_doubles(prhs[IN_A], "A", elements, a))
        return;

    const mxComplexity complexity = (a.imag != nullptr || f.imag != nullptr) ? mxCOMPLEX : mxREAL;
    const bool complex = complexity == mxCOMPLEX;
    host::ArrayPtr x(mxCreateDoubleMatrix(n, count, complexity));
    BatchBuffers batch{
        .n = n,
        .count = count,
        .a_real = a.real,
        .a_imag = a.imag,
        .f_real = f.real,
        .f_imag = f.imag,
        .x_real = mxGetPr(x.get()),
        .x_imag = complex ? mxGetPi(x.get()) : nullptr,
    };
    if (nrhs > IN_METHOD && host::is_text(prhs[IN_METHOD], "lu")) {
        if (lu_batchsolve(batch, threads_from_environment(), host::print_line, host::poll_interrupt))
            plhs[OUT_X] = x.release();
        return;
    }

    // Two scratch arrays refilled for every system, instead of two new host arrays per system.
    const mwSize matrix_dims[] = {static_cast<mwSize>(n), static_cast<mwSize>(n)};
    const mwSize rhs_dims[] = {static_cast<mwSize>(n), 1};
    host::ArrayPtr matrix(mxCreateNumericArray(2, matrix_dims, mxDOUBLE_CLASS, complexity));
    host::ArrayPtr rhs(mxCreateNumericArray(2, rhs_dims, mxDOUBLE_CLASS, complexity));
    batch.matrix_real = mxGetPr(matrix.get());
    batch.matrix_imag = complex ? mxGetPi(matrix.get()) : nullptr;
    batch.rhs_real = mxGetPr(rhs.get());
    batch.rhs_imag = complex ? mxGetPi(rhs.get()) : nullptr;

    mxArray* inputs[] = {matrix.get(), rhs.get()};
    // The trap keeps an error inside mldivide from ending the whole batch. The slot starts empty,
    // so only what the host set in this call is read or destroyed, and the result is destroyed
    // as soon as its values are taken. The host does not trap its own failed allocations: one
    // system too large for the memory left is that system's failure, and the next may still
    // fit. Only that is caught here; the host's interrupt and other errors pass.
    auto mldivide = [&](const SolutionSink& take) {
        mxArray* slot = nullptr;
        mxArray* trapped = nullptr;
        bool out_of_memory = false;
        try {
            trapped = mexCallMATLABWithTrap(1, &slot, 2, inputs, "mldivide");
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
        const host::ArrayPtr error(trapped);
        const host::ArrayPtr result(slot);
        if (error || out_of_memory) return host_error;
        host::Doubles solution;
        if (host::view_doubles(result.get(), solution))
            take({solution.real, solution.imag, solution.count});
        return 0;
    };
    batchsolve(batch, mldivide, host::print_line, host::poll_interrupt);
    // Set only once every system has had its turn: an interrupt on the way sets no output.
    plhs[OUT_X] = x.release();
}

}  // namespace

TTMEX_MEX_ENTRY void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    host::run_entry(nrhs, NUM_INPUTS,
                    "Please specify matrices ([A2,A2,...]) and rhs ([f1,f2,...])\n",
                    [&] { solve(nrhs, plhs, prhs); });
}
