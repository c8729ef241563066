#include "skelfac_kernel.hpp"
#include "skelfac_detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "blas_lapack.hpp"
#include "memory.hpp"

namespace ttmex {
namespace {

using blas::blas_int;
using skelfac_detail::Pivot;

constexpr std::size_t blas_int_max = static_cast<std::size_t>(std::numeric_limits<blas_int>::max());

// The optimal workspace comes back from the query as a double. What is not a usable count (NaN,
// below the minimum both routines accept, beyond the BLAS integer) falls back to that minimum.
std::size_t workspace_size(double optimal, std::size_t r)
{
    const std::size_t minimum = std::max<std::size_t>(r, 1);
    if (!(optimal >= static_cast<double>(minimum)) || !(optimal <= static_cast<double>(blas_int_max)))
        return minimum;
    return static_cast<std::size_t>(optimal);
}

// Turns the first r columns of U (n x r, leading dimension n) into Q and V (m x r) into S^T, with
// E (at least r entries) as scratch for the reflector factors and the workspace query. Every size
// false when the workspace does not fit the BLAS integer. Polls for the user's interrupt between
// the factorisations, each of which is one LAPACK call.
bool compress(blas_int n, blas_int m, blas_int r, double* U, double* V, double* E,
              const InterruptPoll& poll)
{
    blas::dgeqrf(n, r, U, n, E + 1, E, -1);
    const std::size_t lwork = workspace_size(E[0], static_cast<std::size_t>(r));
    blas_int blwork = 0;
    if (!blas::to_blas_int(lwork, blwork)) return false;
    std::vector<double> work(lwork);
    poll();
    blas::dgeqrf(n, r, U, n, E, work.data(), blwork);
    poll();
    // V * T^T in place folds the triangular factor into the collected rows.
    blas::dtrmm('R', 'U', 'T', 'N', m, r, 1.0, U, n, V, m);
    poll();
    blas::dorgqr(n, r, r, U, n, E, work.data(), blwork);
    return true;
}

// Two doubles as one SSE2 register, which every x86-64 has; the sign mask clears a sign bit.
#if defined(__GNUC__)
using v2d = double __attribute__((vector_size(16)));
using v2i = std::int64_t __attribute__((vector_size(16)));
constexpr std::int64_t magnitude = std::numeric_limits<std::int64_t>::max();

// The largest of top and the lanes' values, by the same rule.
template <int Count>
double largest_lane(const v2d (&lanes)[Count], double top)
{
    for (const v2d& lane : lanes)
        for (int l = 0; l < 2; ++l) top = lane[l] > top ? lane[l] : top;
    return top;
}
#endif

// The largest of floor and the absolute values of x[0..count); a NaN never counts. "a > m ? a : m"
// keeps m for a NaN a, which is what the packed maximum instruction does, so the vector form
// below gives the value of the plain loop.
double largest_above(const double* x, std::size_t count, double floor)
{
    double top = floor;
    std::size_t k = 0;
#if defined(__GNUC__)
    const v2i mask = {magnitude, magnitude};
    v2d lanes[4];
    for (v2d& lane : lanes) lane = v2d{floor, floor};
    for (; k + 8 <= count; k += 8) {
        for (int l = 0; l < 4; ++l) {
            v2d a;
            std::memcpy(&a, x + k + 2 * l, sizeof a);
            a = reinterpret_cast<v2d>(reinterpret_cast<v2i>(a) & mask);
            lanes[l] = a > lanes[l] ? a : lanes[l];
        }
    }
    top = largest_lane(lanes, top);
#endif
    for (; k < count; ++k) {
        const double a = std::fabs(x[k]);
        top = a > top ? a : top;
    }
    return top;
}

// e[k] -= u[k]·w for k < count, each as a product rounded and then a difference rounded (packed
// and plain instructions round alike, and the build contracts no product into its difference),
// and the largest of floor and the updated |e[k]| by largest_above's rule, in one sweep.
double update_above(double* e, const double* u, double w, std::size_t count, double floor)
{
    double top = floor;
    std::size_t k = 0;
#if defined(__GNUC__)
    const v2i mask = {magnitude, magnitude};
    const v2d factor = {w, w};
    v2d lanes[2] = {v2d{floor, floor}, v2d{floor, floor}};
    for (; k + 4 <= count; k += 4) {
        for (int l = 0; l < 2; ++l) {
            v2d a, b;
            std::memcpy(&a, e + k + 2 * l, sizeof a);
            std::memcpy(&b, u + k + 2 * l, sizeof b);
            a = a - b * factor;
            std::memcpy(e + k + 2 * l, &a, sizeof a);
            a = reinterpret_cast<v2d>(reinterpret_cast<v2i>(a) & mask);
            lanes[l] = a > lanes[l] ? a : lanes[l];
        }
    }
    top = largest_lane(lanes, top);
#endif
    for (; k < count; ++k) {
        e[k] -= u[k] * w;
        const double a = std::fabs(e[k]);
        top = a > top ? a : top;
    }
    return top;
}

// Moves `best` on to x[0..count) when its largest value beats it: to that value and the first
// entry holding it, whose linear index is offset + its place in x; top is what largest_above or
// update_above found there with floor best.value.
void take_if_larger(const double* x, std::size_t offset, double top, Pivot& best)
{
    if (!(top > best.value)) return;
    std::size_t k = 0;
    while (std::fabs(x[k]) != top) ++k;
    best = {top, offset + k};
}

// The first of the chunks' pivots holding the largest value: the strict rule across chunks in
// order, as one search over all of them would pick.
Pivot first_largest(const std::vector<Pivot>& pivots)
{
    Pivot best;
    for (const Pivot& p : pivots)
        if (p.value > best.value) best = p;
    return best;
}

// The rank-one update E -= u·v' of the residual (n rows) with the pivot of the updated residual,
// each column searched right after its update while it is still in cache; the columns are
// shared out in contiguous chunks.
Pivot update_residual(std::size_t n, std::size_t m, const double* u, const double* v, double* E,
                      Team& team)
{
    const std::size_t grain = std::max<std::size_t>(1, sweep_grain / std::max<std::size_t>(n, 1));
    const Split split = split_work(m, grain, Threads{team.size()});
    std::vector<Pivot> pivots(split.parts);
    team.run(split.parts, [&](std::size_t part) {
        Pivot best;
        for (std::size_t j = split.begin(part); j < split.end(part); ++j) {
            double* e = E + j * n;
            take_if_larger(e, j * n, update_above(e, u, v[j], n, best.value), best);
        }
        pivots[part] = best;
    });
    return first_largest(pivots);
}

}  // namespace

namespace skelfac_detail {

std::size_t team_size(std::size_t elements, Threads threads)
{
    return split_work(elements, sweep_grain, threads).parts;
}

Pivot find_pivot(const double* x, std::size_t count, Team& team)
{
    // Block by block: a block whose largest value beats the running maximum is searched again
    // for the first entry holding that value, which is the entry the strict linear rule picks.
    // Past the first few blocks that rarely happens, so nearly all the time goes to the
    // vectorised maximum.
    constexpr std::size_t block = 2048;
    const Split split = split_work(count, sweep_grain, Threads{team.size()});
    std::vector<Pivot> pivots(split.parts);
    team.run(split.parts, [&](std::size_t part) {
        Pivot best;
        const std::size_t end = split.end(part);
        for (std::size_t start = split.begin(part); start < end; start += block) {
            const std::size_t length = std::min(block, end - start);
            take_if_larger(x + start, start, largest_above(x + start, length, best.value), best);
        }
        pivots[part] = best;
    });
    return first_largest(pivots);
}

std::size_t cross_steps(Team& team, std::size_t n, std::size_t m, double thr, double* E, double* U,
                        double* V, double* I, const InterruptPoll& poll)
{
    const std::size_t rmax = std::min(n, m);
    blas_int bn = 0, bm = 0;
    if (!blas::to_blas_int(n, bn) || !blas::to_blas_int(m, bm)) return 0;
    // Each update hands back the pivot of the residual it leaves, so E is swept once a step.
    Pivot pivot = find_pivot(E, n * m, team);
    std::size_t r = 0;
    while (r < rmax) {
        poll();
        // Written so that a NaN threshold never ends the steps.
        if (thr >= pivot.value) break;
        const std::size_t i = pivot.index % n, j = pivot.index / n;
        I[r] = static_cast<double>(i + 1);
        double* u = U + r * n;
        double* v = V + r * m;
        blas::dcopy(bn, E + j * n, 1, u, 1);
        blas::dcopy(bm, E + i, bn, v, 1);
        // One reciprocal, not a division per entry: the coefficients are defined that way. Only
        // a non-zero pivot below 1/DBL_MAX, whose reciprocal overflows, divides each entry.
        const double entry = E[pivot.index];
        const double reciprocal = 1.0 / entry;
        if (std::isinf(reciprocal) && entry != 0)
            for (std::size_t t = 0; t < m; ++t) v[t] /= entry;
        else
            blas::dscal(bm, reciprocal, v, 1);
        pivot = update_residual(n, m, u, v, E, team);
        ++r;
    }
    return r;
}

}  // namespace skelfac_detail

bool dskelfac(std::size_t n, std::size_t m, const double* Y, double tol,
              const SkeletonOutputs& outputs, Threads threads, const Report& report,
              const InterruptPoll& poll)
{
    const auto beyond_blas = [&] {
        report(format_line("Y of %zu x %zu is beyond what the linked BLAS can index\n", n, m));
        return false;
    };
    blas_int bn = 0, bm = 0;
    if (!blas::to_blas_int(n, bn) || !blas::to_blas_int(m, bm)) return beyond_blas();
    const std::size_t rmax = std::min(n, m);
    if (rmax == 0) {
        // An empty Y has nothing for BLAS or LAPACK to work on (their leading dimensions would be
        // 0) and needs no workspace: its result is that of zero rank, Q the factor the QR
        // factorisation of a zero column gives, S a zero row and pivot row 1.
        const SkeletonOut out = outputs(1);
        if (out.Q != nullptr) {
            std::fill_n(out.Q, n, 0.0);
            if (n > 0) out.Q[0] = 1;
        }
        if (out.S != nullptr) std::fill_n(out.S, m, 0.0);
        if (out.I != nullptr) out.I[0] = 1;
        return true;
    }
    // Everything the steps use is allocated here, for the largest rank they can reach. U and V
    // are left uninitialised: only the columns the steps fill are ever read, so pages of columns
    // never reached are never touched.
    auto U = std::make_unique_for_overwrite<double[]>(n * rmax);
    auto V = std::make_unique_for_overwrite<double[]>(m * rmax);
    auto E = std::make_unique_for_overwrite<double[]>(n * m);
    std::vector<double> I(rmax);
    memory::advise_fresh_buffer(E.get(), sizeof(double) * n * m);
    // One team for the copy, the searches and every step. The copy goes in polled blocks: the
    // first touch of a large E takes a good part of a second.
    Team team(skelfac_detail::team_size(n * m, threads));
    constexpr std::size_t copy_block = std::size_t{1} << 22;
    for (std::size_t first = 0; first < n * m; first += copy_block) {
        poll();
        const std::size_t last = std::min(n * m, first + copy_block);
        team.for_chunks(split_work(last - first, sweep_grain, Threads{team.size()}),
                        [&](std::size_t begin, std::size_t end) {
                            std::copy(Y + first + begin, Y + first + end, E.get() + first + begin);
                        });
    }
    const double ymax = skelfac_detail::find_pivot(Y, n * m, team).value;

    std::size_t r =
        skelfac_detail::cross_steps(team, n, m, ymax * tol, E.get(), U.get(), V.get(), I.data(), poll);
    if (r == 0) {
        // Zero rank: one zero column in U and V, pivot row 1.
        r = 1;
        std::fill_n(U.get(), n, 0.0);
        std::fill_n(V.get(), m, 0.0);
        I[0] = 1;
    }
    blas_int br = 0;
    if (!blas::to_blas_int(r, br) || !compress(bn, bm, br, U.get(), V.get(), E.get(), poll))
        return beyond_blas();
    E.reset();

    // The rank is known only now: the result's one copy, from the workspace into the outputs.
    const SkeletonOut out = outputs(r);
    if (out.Q != nullptr) std::copy_n(U.get(), n * r, out.Q);
    U.reset();
    // S is the transpose of the first r columns of V.
    if (out.S != nullptr)
        for (std::size_t t = 0; t < r; ++t)
            for (std::size_t j = 0; j < m; ++j) out.S[t + j * r] = V[j + t * m];
    if (out.I != nullptr) std::copy_n(I.begin(), r, out.I);
    return true;
}

}  // namespace ttmex
