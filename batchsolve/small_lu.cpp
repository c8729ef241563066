#include "small_lu.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "checks.hpp"

namespace ttmex {
namespace {

// One system's values in the caller's layout: element (i, j) at index i * row_step +
// j * column_step, a complex array's parts `step` apart (imag null for a real one), a real one
// dense.
struct Elements {
    const double* real;
    const double* imag;
    std::size_t step, row_step, column_step;
    Elements at(std::size_t offset) const
    {
        return {real + offset * step, imag ? imag + offset * step : nullptr, step, row_step, column_step};
    }
    Elements column(std::size_t j) const { return at(j * column_step); }
};

struct ElementsOut {
    double* real;
    double* imag;
    std::size_t step, row_step, column_step;
    ElementsOut at(std::size_t offset) const
    {
        return {real + offset * step, imag ? imag + offset * step : nullptr, step, row_step, column_step};
    }
    ElementsOut column(std::size_t j) const { return at(j * column_step); }
};

// The batch's arrays, each at its first system: A's n x n blocks and F's and X's n x rhs blocks,
// column-major or, where the caller holds them so, row-major.
struct Layout {
    Elements a, f;
    ElementsOut x;
};

Layout layout_of(const BatchSystems& batch)
{
    const std::size_t n = batch.n, rhs = batch.rhs;
    const bool a_rows = batch.a_rows, rows = batch.rhs_rows;
    const Doubles a = batch.a, f = batch.f;
    const DoublesOut x = batch.x;
    return {{a.real, a.imag, a.step, a_rows ? n : 1, a_rows ? 1 : n},
            {f.real, f.imag, f.step, rows ? rhs : 1, rows ? 1 : n},
            {x.real, x.imag, x.step, rows ? rhs : 1, rows ? 1 : n}};
}

// One thread's workspace for all the groups of systems it solves: their matrices, right-hand
// sides and pivots, and how many values of each a group takes.
struct Workspace {
    double* matrix;
    double* rhs;
    std::size_t* pivots;
};

struct Sizes {
    std::size_t matrix, rhs, pivots;
};

namespace baseline {
constexpr std::size_t vector_doubles = 2;
#include "small_lu_lanes.hpp"
}  // namespace baseline

// The same kernels for processors with AVX2, chosen at run time. No fused multiply-add: the
// reference has none, and AVX2 alone does not bring it.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
constexpr std::size_t vector_doubles = 4;
#include "small_lu_lanes.hpp"
}  // namespace avx2
#pragma GCC pop_options

// And for processors with AVX-512, whose eight doubles a vector the substitutions of many
// right-hand sides use; the same operations again.
#pragma GCC push_options
#pragma GCC target("avx512f")
namespace avx512 {
constexpr std::size_t vector_doubles = 8;
#include "small_lu_lanes.hpp"
}  // namespace avx512
#pragma GCC pop_options

}  // namespace

template <class T>
bool lu_factor(std::size_t n, double* a, std::size_t ld, std::size_t* pivots)
{
    bool regular = true;
    baseline::factor<T, 1>(n, a, ld, pivots, &regular);
    return regular;
}

template <class T>
void lu_solve(std::size_t n, std::size_t nrhs, const double* a, std::size_t ld,
              const std::size_t* pivots, double* b, std::size_t ldb)
{
    baseline::solve<T, 1>(n, nrhs, baseline::SameLane<T, 1>{a, ld, pivots}, b, ldb);
}

template bool lu_factor<double>(std::size_t, double*, std::size_t, std::size_t*);
template bool lu_factor<Complex>(std::size_t, double*, std::size_t, std::size_t*);
template void lu_solve<double>(std::size_t, std::size_t, const double*, std::size_t,
                               const std::size_t*, double*, std::size_t);
template void lu_solve<Complex>(std::size_t, std::size_t, const double*, std::size_t,
                                const std::size_t*, double*, std::size_t);

namespace {

// What solving one system of order n here costs, in elements of a streaming sweep (about 0.35 ns
// each here): measured on one thread, 0.15 us at order 4, 1.9 us at 16 and 11 us at 32, the
// arithmetic growing as n^3 / 2 and the copies and bookkeeping as 16 n^2 and more.
std::size_t system_cost(std::size_t n) { return n * n * n / 2 + 16 * n * n + 256; }

// The workspaces of all threads in one allocation each for values and pivots, with 128 bytes
// between the threads' slices: threads writing to one cache line, or to the two lines that the
// processor fetches as a pair, would take them from each other on every system.
class Workspaces {
public:
    Workspaces(std::size_t parts, const Sizes& sizes)
        : sizes_(sizes), values_(parts * (sizes.matrix + sizes.rhs + gap)),
          indices_(parts * (sizes.pivots + gap))
    {
    }
    Workspace operator[](std::size_t part)
    {
        double* values = values_.data() + part * (sizes_.matrix + sizes_.rhs + gap);
        return {values, values + sizes_.matrix, indices_.data() + part * (sizes_.pivots + gap)};
    }

private:
    static constexpr std::size_t gap = 128 / sizeof(double);
    static_assert(sizeof(std::size_t) <= sizeof(double));
    Sizes sizes_;
    std::vector<double> values_;
    std::vector<std::size_t> indices_;
};

// The kernels of one instruction set for one element type.
struct GroupKernel {
    std::size_t lanes;
    Sizes (*sizes)(std::size_t n, std::size_t rhs);
    void (*solve)(const BatchSystems& batch, std::size_t first, std::size_t live,
                  const Workspace& work, char* singular);
};

template <class T>
GroupKernel group_kernel(LaneSet set, std::size_t rhs)
{
    // Automatic takes AVX-512 only for systems with many right-hand sides, whose panels it
    // widens; systems with few are solved side by side, as fast with AVX2.
    const bool many = rhs >= avx2::column_lanes<T>;
    if (set == LaneSet::avx512 || (set == LaneSet::automatic && many && lane_set_available(LaneSet::avx512)))
        return {avx512::group_lanes<T>, &avx512::workspace_sizes<T>, &avx512::solve_group<T>};
    const bool wide = set == LaneSet::avx2 || (set == LaneSet::automatic && lane_set_available(LaneSet::avx2));
    if (wide) return {avx2::group_lanes<T>, &avx2::workspace_sizes<T>, &avx2::solve_group<T>};
    return {baseline::group_lanes<T>, &baseline::workspace_sizes<T>, &baseline::solve_group<T>};
}

template <class T>
void solve_batch(const BatchSystems& batch, Threads threads, const Report& report,
                 const InterruptPoll& poll, const SystemSink& singular_systems, const GroupKernel& kernel)
{
    const std::size_t n = batch.n, count = batch.count, lanes = kernel.lanes;
    const std::size_t groups = (count + lanes - 1) / lanes;
    // A round is some milliseconds of one thread's work for every thread of the team; the reports
    // and the poll come between rounds.
    constexpr std::size_t round_work = std::size_t{1} << 24;
    const std::size_t cost = lanes * (system_cost(n) + (batch.rhs - 1) * 2 * n * n);
    const std::size_t grain = std::max<std::size_t>(1, sweep_grain / cost);
    const std::size_t per_thread = std::max<std::size_t>(1, round_work / cost);
    Team team(split_work(std::min(groups, per_thread * threads.count), grain, threads).parts);
    const std::size_t round = std::min(groups, per_thread * team.size());

    Workspaces work(team.size(), kernel.sizes(n, batch.rhs));
    std::vector<char> singular(round * lanes);
    for (std::size_t begin = 0; begin < groups; begin += round) {
        poll();
        const std::size_t end = std::min(groups, begin + round);
        const Split split = split_work(end - begin, grain, Threads{team.size()});
        team.run(split.parts, [&](std::size_t part) {
            for (std::size_t g = begin + split.begin(part); g < begin + split.end(part); ++g) {
                const std::size_t first = g * lanes;
                kernel.solve(batch, first, std::min(lanes, count - first), work[part],
                             singular.data() + (g - begin) * lanes);
            }
        });
        const std::size_t last = std::min(count, end * lanes);
        for (std::size_t i = begin * lanes; i < last; ++i)
            if (singular[i - begin * lanes]) {
                report(checks::singular_system(std::to_string(i)));
                if (singular_systems) singular_systems(i);
            }
    }
}

}  // namespace

bool lane_set_available(LaneSet set)
{
    __builtin_cpu_init();
    if (set == LaneSet::avx2) return __builtin_cpu_supports("avx2");
    if (set == LaneSet::avx512) return __builtin_cpu_supports("avx512f");
    return true;
}

LaneSet widest_lane_set()
{
    if (lane_set_available(LaneSet::avx512)) return LaneSet::avx512;
    return lane_set_available(LaneSet::avx2) ? LaneSet::avx2 : LaneSet::baseline;
}

void gather_matrix(const BatchSystems& batch, std::size_t system, double* out, LaneSet set)
{
    if (set == LaneSet::automatic) set = widest_lane_set();
    if (set == LaneSet::avx512)
        avx512::gather_matrix(batch, system, out);
    else if (set == LaneSet::avx2)
        avx2::gather_matrix(batch, system, out);
    else
        baseline::gather_matrix(batch, system, out);
}

void solve_factored(const BatchSystems& batch, std::size_t system, const double* factors, std::size_t ld,
                    const blas::blas_int* pivots, bool regular, SubstitutionWork& work, LaneSet set)
{
    if (set == LaneSet::automatic) set = widest_lane_set();
    const bool widest = set == LaneSet::avx512, wide = set == LaneSet::avx2;
    const bool complex = batch.x.imag != nullptr;
    if (widest && complex)
        avx512::solve_factored<Complex>(batch, system, factors, ld, pivots, regular, work);
    else if (widest)
        avx512::solve_factored<double>(batch, system, factors, ld, pivots, regular, work);
    else if (wide && complex)
        avx2::solve_factored<Complex>(batch, system, factors, ld, pivots, regular, work);
    else if (wide)
        avx2::solve_factored<double>(batch, system, factors, ld, pivots, regular, work);
    else if (complex)
        baseline::solve_factored<Complex>(batch, system, factors, ld, pivots, regular, work);
    else
        baseline::solve_factored<double>(batch, system, factors, ld, pivots, regular, work);
}

void small_lu_batchsolve(const BatchSystems& batch, Threads threads, const Report& report,
                         const InterruptPoll& poll, const SystemSink& singular, LaneSet set)
{
    if (batch.n == 0 || batch.count == 0) return;
    if (batch.x.imag == nullptr)
        solve_batch<double>(batch, threads, report, poll, singular, group_kernel<double>(set, batch.rhs));
    else
        solve_batch<Complex>(batch, threads, report, poll, singular, group_kernel<Complex>(set, batch.rhs));
}

}  // namespace ttmex
