// X = batchsolve(A, F): solves the K systems A(:, :, i) * X(:, i) = F(:, i), handing each one
// to the host's own mldivide; X = batchsolve(A, F, 'lu') solves them by LU, without the host.
#include <limits>

#include "batchsolve_kernel.hpp"
#include "host.hpp"

namespace {

using namespace ttmex;

enum { IN_A, IN_F, NUM_INPUTS, IN_METHOD = NUM_INPUTS };
enum { OUT_X };

// The most values one host array can count: Octave's sizes are signed 64-bit integers.
constexpr std::size_t most_elements = std::numeric_limits<std::ptrdiff_t>::max();

void solve(host::Call& call)
{
    const auto in = [&](int slot) { return call.inputs[slot]; };
    // A's class is checked before its row count is taken as n, its size once F gives K.
    host::Doubles a, f;
    if (!host::read_doubles(in(IN_A), "A", 0, a)) return;
    const std::size_t n = host::rows_of(in(IN_A));
    if (!host::read_doubles_with_rows(in(IN_F), "F", n, f)) return;
    const std::size_t count = host::columns_of(in(IN_F));
    std::size_t elements = 0;
    if (!batch_elements(n, count, most_elements, elements, host::print_line) ||
        !host::read_doubles(in(IN_A), "A", elements, a))
        return;

    const bool complex = a.imag != nullptr || f.imag != nullptr;
    host::DoublesOut x{.count = n * count};
    host::Output solutions = complex ? host::complex_matrix(n, count, x) : host::real_matrix(n, count, x.real);
    const BatchSystems batch{.n = n, .count = count, .a = a, .f = f, .x = x};
    if (call.input_count() > IN_METHOD && host::is_text(in(IN_METHOD), "lu")) {
        if (lu_batchsolve(batch, threads_from_environment(), host::print_line, host::poll_interrupt))
            call.set(OUT_X, std::move(solutions));
        return;
    }

    // An empty batch is solved without the scratch system, n x n however few systems there are.
    if (count == 0) {
        call.set(OUT_X, std::move(solutions));
        return;
    }
    // A failed system leaves its column of X zero.
    host::fill_zero(x, n * count);
    // One system and its right-hand side refilled for every solve, instead of new host arrays
    // per system.
    host::Mldivide mldivide(n, complex);
    const ScratchSystem scratch{mldivide.matrix(), mldivide.rhs()};
    auto step = [&](const SolutionSink& take) {
        host::Doubles solution;
        const int status = mldivide.solve(solution);
        if (status == 0 && solution.real != nullptr) take(solution);
        return status;
    };
    batchsolve(batch, scratch, step, host::print_line, host::poll_interrupt);
    // Set only once every system has had its turn: an interrupt on the way sets no output.
    call.set(OUT_X, std::move(solutions));
}

}  // namespace

void ttmex::module_entry(host::Call& call)
{
    host::run_entry(call, NUM_INPUTS, "Please specify matrices ([A2,A2,...]) and rhs ([f1,f2,...])\n",
                    [&] { solve(call); });
}
