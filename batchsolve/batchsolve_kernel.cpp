#include "batchsolve_kernel.hpp"

#include <algorithm>

#include "sizes.hpp"

namespace ttmex {

bool batch_elements(std::size_t n, std::size_t count, std::size_t max_elements,
                    std::size_t& elements, const Report& report)
{
    // The scratch matrix needs n*n values even when there is no system to solve.
    std::size_t block = 0;
    if (!checked_product(n, n, block) || !checked_product(block, count, elements) ||
        block > max_elements || elements > max_elements) {
        report(format_line("A and F describe %zu systems of order %zu, more than the host can "
                           "hold\n", count, n));
        return false;
    }
    return true;
}

void batchsolve(const BatchBuffers& batch, const SolverStep& solve, const Report& report,
                const InterruptPoll& poll)
{
    const std::size_t n = batch.n;
    const std::size_t block = n * n;
    const bool complex = batch.x_imag != nullptr;
    // A real input's imaginary part is zero for every system, so it is cleared once.
    if (complex && batch.a_imag == nullptr) std::fill_n(batch.matrix_imag, block, 0.0);
    if (complex && batch.f_imag == nullptr) std::fill_n(batch.rhs_imag, n, 0.0);

    // One sink for the whole batch, so that no system pays for wrapping it again.
    std::size_t i = 0;
    bool taken = false;
    const SolutionSink take = [&](const Solution& solution) {
        // Never read past the end of what the step produced.
        if (taken || solution.count < n) return;
        taken = true;
        std::copy_n(solution.real, n, batch.x_real + i * n);
        if (!complex) return;
        if (solution.imag != nullptr)
            std::copy_n(solution.imag, n, batch.x_imag + i * n);
        else
            std::fill_n(batch.x_imag + i * n, n, 0.0);
    };
    for (; i < batch.count; ++i) {
        poll();
        std::copy_n(batch.a_real + i * block, block, batch.matrix_real);
        std::copy_n(batch.f_real + i * n, n, batch.rhs_real);
        if (complex && batch.a_imag != nullptr)
            std::copy_n(batch.a_imag + i * block, block, batch.matrix_imag);
        if (complex && batch.f_imag != nullptr)
            std::copy_n(batch.f_imag + i * n, n, batch.rhs_imag);

        taken = false;
        const int status = solve(take);
        if (status != 0 || !taken)
            report(format_line("mldivide returned with error %d on system %zu\n",
                               status != 0 ? status : unusable_solution, i));
    }
}

}  // namespace ttmex
