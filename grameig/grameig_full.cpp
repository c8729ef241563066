#include "grameig_full.hpp"
#include "grameig_detail.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "blas_threads.hpp"
#include "sizes.hpp"

namespace ttmex {
namespace {

using blas::blas_int;

// Columns of A that meet the pivot column in one sweep. One sum per element is a chain of
// dependent additions bound by their latency; eight independent chains keep the sweep bound by
// the memory traffic instead, and fit the registers beside the pivot value.
constexpr std::ptrdiff_t block_columns = 8;

// G(first + w, b) for w = 0 ... block_columns-1 into out[w], where column b is `pivot`, or
// G(first + w, first + w) for the diagonal. Each element keeps its own sum in increasing i.
template <bool Diagonal>
void gram_block(const double* A, std::ptrdiff_t m, std::ptrdiff_t first, const double* pivot,
                double* out)
{
    const double* col[block_columns];
    double sum[block_columns];
    for (std::ptrdiff_t w = 0; w < block_columns; ++w) {
        col[w] = A + (first + w) * m;
        sum[w] = 0.0;
    }
    for (std::ptrdiff_t i = 0; i < m; ++i) {
#pragma GCC unroll 8
        for (std::ptrdiff_t w = 0; w < block_columns; ++w)
            sum[w] += (Diagonal ? col[w][i] : pivot[i]) * col[w][i];
    }
    for (std::ptrdiff_t w = 0; w < block_columns; ++w) out[w] = sum[w];
}

// Index of the largest |delta[i]|: the first of equal maxima; a NaN never wins; 0 when none
// exceeds 0.0. Earlier pivots stay eligible.
std::ptrdiff_t pivot_index(const double* delta, std::ptrdiff_t n)
{
    double largest = 0.0;
    std::ptrdiff_t p = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double size = std::fabs(delta[i]);
        if (size > largest) {
            largest = size;
            p = i;
        }
    }
    return p;
}

// G(j, p) for first <= j < last into out[j], or G(j, j) for the diagonal: full blocks of columns
// first, the rest one by one.
template <bool Diagonal>
void gram_range(const double* A, std::ptrdiff_t m, std::ptrdiff_t first, std::ptrdiff_t last,
                std::ptrdiff_t p, double* out)
{
    const double* pivot = Diagonal ? nullptr : A + p * m;
    std::ptrdiff_t j = first;
    for (; j + block_columns <= last; j += block_columns)
        gram_block<Diagonal>(A, m, j, pivot, out + j);
    for (; j < last; ++j) out[j] = dCompElem(A, j, Diagonal ? j : p, m);
}

// The columns of G cut into chunks of whole blocks, as many as pay for their threads: a column
// costs m multiply-adds.
struct ColumnChunks {
    Split blocks;
    std::ptrdiff_t n = 0;
    std::ptrdiff_t begin(std::size_t part) const
    {
        return static_cast<std::ptrdiff_t>(blocks.begin(part)) * block_columns;
    }
    std::ptrdiff_t end(std::size_t part) const
    {
        return std::min(n, static_cast<std::ptrdiff_t>(blocks.end(part)) * block_columns);
    }
};

ColumnChunks column_chunks(std::ptrdiff_t m, std::ptrdiff_t n, Threads threads)
{
    const auto count = static_cast<std::size_t>((std::max<std::ptrdiff_t>(n, 0) + block_columns - 1) /
                                                block_columns);
    const auto block_cost = static_cast<std::size_t>(std::max<std::ptrdiff_t>(m, 1) * block_columns);
    return {split_work(count, std::max<std::size_t>(1, sweep_grain / block_cost), threads), n};
}

template <bool Diagonal>
void gram_on(Team& team, const double* A, std::ptrdiff_t m, std::ptrdiff_t n, std::ptrdiff_t p,
             double* out)
{
    const ColumnChunks chunks = column_chunks(m, n, Threads{team.size()});
    team.run(chunks.blocks.parts, [&](std::size_t part) {
        gram_range<Diagonal>(A, m, chunks.begin(part), chunks.end(part), p, out);
    });
}

// U(:, k) = G(:, p) - sum over i < k of (U(:, i)·lambda[i])·U(p, i), each entry starting from its
// Gram element, already in `gram`, and subtracting the terms in increasing i.
void residual_column(Team& team, std::ptrdiff_t n, std::ptrdiff_t p, std::ptrdiff_t k,
                     const double* gram, const double* lambda, double* U)
{
    double* u = U + k * n;
    const std::size_t grain = sweep_grain / static_cast<std::size_t>(std::max<std::ptrdiff_t>(k, 1));
    team.for_chunks(split_work(static_cast<std::size_t>(n), grain, Threads{team.size()}),
                    [&](std::size_t first, std::size_t last) {
                        std::copy(gram + first, gram + last, u + first);
                        for (std::ptrdiff_t i = 0; i < k; ++i) {
                            const double* ui = U + i * n;
                            const double li = lambda[i];
                            const double upi = ui[p];
                            for (std::size_t j = first; j < last; ++j) u[j] -= (ui[j] * li) * upi;
                        }
                    });
}

}  // namespace

double dCompElem(const double* A, std::ptrdiff_t a, std::ptrdiff_t b, std::ptrdiff_t m)
{
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < m; ++i) sum += A[b * m + i] * A[a * m + i];
    return sum;
}

namespace grameig_detail {

std::size_t team_size(std::ptrdiff_t m, std::ptrdiff_t n, Threads threads)
{
    return column_chunks(m, n, threads).blocks.parts;
}

void gram_column(Team& team, const double* A, std::ptrdiff_t m, std::ptrdiff_t n, std::ptrdiff_t p,
                 double* out)
{
    gram_on<false>(team, A, m, n, p, out);
}

void gram_diagonal(Team& team, const double* A, std::ptrdiff_t m, std::ptrdiff_t n, double* out)
{
    gram_on<true>(team, A, m, n, 0, out);
}

}  // namespace grameig_detail

bool dgrameig(std::ptrdiff_t m, std::ptrdiff_t n, const double* A, std::ptrdiff_t r, double* U,
              double* lambda, std::ptrdiff_t& k_out, Threads threads, const Report& report,
              const InterruptPoll& poll)
{
    k_out = 0;
    if (r <= 0) return true;
    // More than n steps would hand LAPACK more columns than rows; the residual is then at the
    // level of rounding, so no further column carries information.
    const std::ptrdiff_t steps = std::min(r, std::max<std::ptrdiff_t>(n, 0));
    blas_int bn = 0, br = 0;
    if (!blas::to_blas_int(static_cast<std::size_t>(std::max<std::ptrdiff_t>(n, 0)), bn) ||
        !blas::to_blas_int(static_cast<std::size_t>(steps), br) ||
        br > std::numeric_limits<blas_int>::max() / 3) {
        report("A has more columns than the BLAS library can index\n");
        return false;
    }
    const blas_int lwork = 3 * br;
    const auto cols = static_cast<std::size_t>(n > 0 ? n : 0);
    const auto rank = static_cast<std::size_t>(steps);

    // The workspace for the whole call is sized by the columns to compute, not by those reached,
    // and allocated once the first column is accepted: a zero Gram matrix (A without rows) ends
    // at the first pivot and needs none. S and T are left uninitialised, since every step writes
    // what it reads of them, so that pages never reached are never touched (zeroing a large
    // workspace up front would also hold off the user's interrupt for seconds).
    std::vector<double> delta(array_elements(cols, 1)), gram(cols), v, work;
    std::unique_ptr<double[]> S, T;

    std::fill(lambda, lambda + r, 0.0);
    if (steps == 0) return true;
    // The next pivot is known once a step has updated delta, and its Gram column does not depend
    // on the basis: the workers sweep A for it while this thread runs the step's LAPACK calls.
    std::ptrdiff_t p = 0;
    const ColumnChunks next_chunks =
        column_chunks(m, n, Threads{grameig_detail::team_size(m, n, threads) - 1});
    auto next_column = [&](std::size_t part) {
        gram_range<false>(A, m, next_chunks.begin(part), next_chunks.end(part), p, gram.data());
    };
    // This thread's LAPACK calls run while the team sweeps A: the BLAS's threads would only compete
    // with the team for the cores, and on one thread the calls give the same bits whatever the
    // BLAS's own setting. Their matrices have at most r columns, where its threads gain little.
    const blas::OneBlasThread one_blas_thread;
    // Declared after everything its jobs use, so that it is gone, its work done, before they are.
    Team team(grameig_detail::team_size(m, n, threads));
    grameig_detail::gram_diagonal(team, A, m, n, delta.data());
    p = pivot_index(delta.data(), n);
    // Past the numerical rank the residual pivot entries are rounding noise, and dividing a noise
    // column by the root of a noise pivot makes the error grow without bound: the process ends
    // once the pivot entry is no greater than n·eps times the largest diagonal entry of G. The
    // diagonal holds sums of squares, so its largest magnitude is its largest entry (0 when none
    // is positive, NaN never counting).
    const double largest = std::fabs(delta[p]) > 0.0 ? std::fabs(delta[p]) : 0.0;
    const double noise_level = static_cast<double>(n) * std::numeric_limits<double>::epsilon() * largest;
    grameig_detail::gram_column(team, A, m, n, p, gram.data());

    // c counts the columns of this step, in the BLAS integer that LAPACK takes.
    for (blas_int c = 1; c <= br; ++c) {
        const std::ptrdiff_t k = c - 1;
        poll();
        residual_column(team, n, p, k, gram.data(), lambda, U);
        double* u = U + k * n;
        // s is zero exactly when the residual pivot entry is: the smallest subnormal's root is
        // ~1e-162. A NaN pivot entry passes both tests, and the step goes on.
        const double s = std::sqrt(std::fabs(u[p]));
        if (s < 1e-300 || u[p] <= noise_level) {
            k_out = k;
            return true;
        }
        if (k == 0) {
            v.resize(rank);
            S = std::make_unique_for_overwrite<double[]>(array_elements(rank, rank));
            work.resize(3 * rank);
            T = std::make_unique_for_overwrite<double[]>(array_elements(cols, rank));
        }
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const double x = u[i] / s;
            u[i] = x;
            delta[i] -= x * x;
        }
        const bool more = c < br;
        if (more) {
            p = pivot_index(delta.data(), n);
            team.start(next_chunks.blocks.parts, next_column);
        }

        // Re-orthogonalise the old basis with the new column; the last column of R carries the
        // new column's coordinates in the new basis.
        blas::dgeqrf(bn, c, U, bn, T.get(), work.data(), lwork);
        std::copy(u, u + k + 1, v.begin());
        poll();
        blas::dorgqr(bn, c, c, U, bn, T.get(), work.data(), lwork);
        poll();

        // In that basis the approximation is diag(lambda, 0) + v·v'; lambda[k] is still 0.0.
        for (std::ptrdiff_t b = 0; b <= k; ++b)
            for (std::ptrdiff_t a = 0; a <= k; ++a)
                S[a + b * steps] = (a == b ? lambda[a] : 0.0) + v[a] * v[b];
        blas::dsyev('V', 'U', c, S.get(), br, lambda, work.data(), lwork);
        poll();

        // Rotate the basis onto the eigenvectors, which dsyev orders by ascending eigenvalue.
        blas::dgemm('N', 'N', bn, c, c, 1.0, U, bn, S.get(), br, 0.0, T.get(), bn);
        std::copy(T.get(), T.get() + (k + 1) * n, U);
        if (more) team.finish();
    }
    k_out = steps;
    return true;
}

}  // namespace ttmex

extern "C" void dgrameig_(const ttmex::blas::blas_int* m, const ttmex::blas::blas_int* n,
                          const double* A, const ttmex::blas::blas_int* r, double* U,
                          double* lambda, ttmex::blas::blas_int* k)
{
    // A Fortran caller has no console and cannot take a C++ exception: every refusal, a failed
    // allocation included, reads as -1.
    *k = -1;
    try {
        std::ptrdiff_t columns = 0;
        ttmex::blas::blas_int out = 0;
        if (ttmex::dgrameig(*m, *n, A, *r, U, lambda, columns, ttmex::threads_from_environment(),
                            ttmex::silent, ttmex::no_interrupt) &&
            ttmex::blas::to_blas_int(static_cast<std::size_t>(columns), out))
            *k = out;
    } catch (const std::bad_alloc&) {
        *k = -1;
    }
}
