#include "batchsolve_kernel.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "blas_lapack.hpp"
#include "blas_threads.hpp"
#include "checks.hpp"
#include "sizes.hpp"
#include "small_lu.hpp"

namespace ttmex {
namespace {

using blas::blas_int;

// The cost of the LAPACK call for one system, apart from its arithmetic, in elements of a
// sweep. Some libraries serialize part of it across threads: OpenBLAS locks one mutex around its
// buffer allocator in every call, and threads that meet there lose more than they share out.
constexpr std::size_t call_cost = 2048;

// Threads pay only where each system's arithmetic outweighs that many calls: measured with
// OpenBLAS, systems of order 16 (n^3 = 2 calls) ran slower on 2 threads than on 1, of order 32
// (16 calls) twice as fast.
constexpr std::size_t calls_per_thread = 8;

// What solving one system of order n costs, in elements of a sweep: about n^3 multiply-adds for
// the factorisation and the substitutions, and the calls.
std::size_t system_cost(std::size_t n)
{
    const std::size_t cube_root_limit = std::size_t{1} << 20;  // beyond it n^3 could wrap
    if (n >= cube_root_limit) return std::numeric_limits<std::size_t>::max() / 2;
    return n * n * n + call_cost;
}

// One thread's workspace: the matrix, in interleaved complex numbers for a complex call, its
// pivots, and what the substitutions need.
struct LuScratch {
    std::vector<double> matrix;
    std::vector<blas_int> pivots;
    SubstitutionWork substitution;
};

// Copies count elements, from element `from` of one column to element `to` of another, each in
// its own layout. A real source gives zero imaginary parts; a real destination takes the real
// parts alone.
void copy_elements(Doubles in, std::size_t from, DoublesOut out, std::size_t to, std::size_t count)
{
    if (in.step == 1 && out.step == 1) {
        std::copy_n(in.real + from, count, out.real + to);
        if (out.imag != nullptr) {
            if (in.imag != nullptr)
                std::copy_n(in.imag + from, count, out.imag + to);
            else
                std::fill_n(out.imag + to, count, 0.0);
        }
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        out.real[(to + k) * out.step] = in.real[(from + k) * in.step];
        if (out.imag != nullptr)
            out.imag[(to + k) * out.step] = in.imag != nullptr ? in.imag[(from + k) * in.step] : 0.0;
    }
}

// Solves system i of the batch into its columns of X: the factors from the linked LAPACK, the
// substitutions from the module's own code (solve_factored), which gives every right-hand side
// the bits it has alone, however many the system has, where a blocked solve of several may round
// them otherwise. False when the factorisation finds the system singular, its columns then set
// to zero. Any other status of LAPACK's (an argument it refuses) cannot arise from the sizes
// passed here and would read the same way.
bool solve_one(const BatchSystems& batch, blas_int order, std::size_t i, LuScratch& scratch, LaneSet lanes)
{
    const blas_int ld = std::max<blas_int>(order, 1);
    const bool complex = batch.x.imag != nullptr;
    gather_matrix(batch, i, scratch.matrix.data(), lanes);
    const blas_int info = complex ? blas::zgetrf(order, order, scratch.matrix.data(), ld, scratch.pivots.data())
                                  : blas::dgetrf(order, order, scratch.matrix.data(), ld, scratch.pivots.data());
    solve_factored(batch, i, scratch.matrix.data(), static_cast<std::size_t>(ld), scratch.pivots.data(),
                   info == 0, scratch.substitution, lanes);
    return info == 0;
}

}  // namespace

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

void batchsolve(const BatchSystems& batch, const ScratchSystem& scratch, const SolverStep& solve,
                const Report& report, const InterruptPoll& poll)
{
    const std::size_t n = batch.n;
    const std::size_t block = n * n;

    // One sink for the whole batch, so that no system pays for wrapping it again.
    std::size_t i = 0;
    bool taken = false;
    const SolutionSink take = [&](const Solution& solution) {
        // Never read past the end of what the step produced.
        if (taken || solution.count < n) return;
        taken = true;
        copy_elements(solution, 0, batch.x, i * n, n);
    };
    for (; i < batch.count; ++i) {
        poll();
        copy_elements(batch.a, i * block, scratch.matrix, 0, block);
        copy_elements(batch.f, i * n, scratch.rhs, 0, n);

        taken = false;
        const int status = solve(take);
        if (status != 0 || !taken)
            report(format_line("mldivide returned with error %d on system %zu\n",
                               status != 0 ? status : unusable_solution, i));
    }
}

bool lu_batchsolve(const BatchSystems& batch, Threads threads, const Report& report,
                   const InterruptPoll& poll, const SystemSink& singular_systems)
{
    const std::size_t n = batch.n, count = batch.count;
    blas_int order = 0;
    if (!blas::to_blas_int(n, order)) {
        report(format_line("Systems of order %zu are beyond what the linked LAPACK can index\n", n));
        return false;
    }
    if (n == 0 || count == 0) return true;
    if (n <= largest_small_order) {
        small_lu_batchsolve(batch, threads, report, poll, singular_systems);
        return true;
    }

    // A round is some milliseconds of one thread's work for every thread of the team; the reports
    // and the poll come between rounds.
    constexpr std::size_t round_work = std::size_t{1} << 24;
    const std::size_t cost = system_cost(n) + (batch.rhs - 1) * n * n;
    const std::size_t grain = std::max<std::size_t>(1, sweep_grain / cost);
    const std::size_t per_thread = std::max<std::size_t>(1, round_work / cost);
    const std::size_t most = std::max<std::size_t>(1, (cost - call_cost) / (calls_per_thread * call_cost));
    const Threads useful{std::min(threads.count, most)};
    // The team's threads call LAPACK side by side, and a threaded factorisation called from
    // several threads at once fights them for the cores, far slower than one thread. On one thread
    // LAPACK also gives the same bits whatever the BLAS's own setting, so the threads a batch of
    // few systems leaves idle do not go to the BLAS either: its threads would change the bits.
    const blas::OneBlasThread one_blas_thread;
    Team team(split_work(std::min(count, per_thread * useful.count), grain, useful).parts);
    const std::size_t round = std::min(count, per_thread * team.size());

    const bool complex = batch.x.imag != nullptr;
    std::vector<LuScratch> scratch(team.size());
    for (LuScratch& s : scratch) {
        s.matrix.resize((complex ? 2 : 1) * n * n);
        s.pivots.resize(n);
    }
    std::vector<char> singular(round);
    const LaneSet lanes = widest_lane_set();
    for (std::size_t begin = 0; begin < count; begin += round) {
        poll();
        const std::size_t end = std::min(count, begin + round);
        const Split split = split_work(end - begin, grain, Threads{team.size()});
        team.run(split.parts, [&](std::size_t part) {
            for (std::size_t i = begin + split.begin(part); i < begin + split.end(part); ++i)
                singular[i - begin] = !solve_one(batch, order, i, scratch[part], lanes);
        });
        for (std::size_t i = begin; i < end; ++i)
            if (singular[i - begin]) {
                report(checks::singular_system(std::to_string(i)));
                if (singular_systems) singular_systems(i);
            }
    }
    return true;
}

}  // namespace ttmex
