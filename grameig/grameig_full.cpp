#include "grameig_full.hpp"
#include "grameig_detail.hpp"

#include <algorithm>
#include <atomic>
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

// G(j, p) for first <= j < last into out[j], or G(j, j) for the diagonal, of A by columns: full
// blocks of columns first, the rest one by one.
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

// Rows of A by rows that one pass adds into the sums: each sum is loaded and stored once for
// them, and they are added one after another, in increasing i, as dCompElem adds them.
constexpr std::ptrdiff_t block_rows = 8;

// How far ahead of the pass the stretches (and pivot entries) of the rows are asked into the
// cache: a stretch is a few cache lines, a row apart, which the hardware prefetcher does not
// follow on its own. The distance is in bytes of stretches, so that a narrow stretch is asked
// as early as a wide one, and in rows at least prefetch_rows.
constexpr std::ptrdiff_t prefetch_bytes = 32 * 1024;
constexpr std::ptrdiff_t prefetch_rows = 16;

// Columns of A by rows that one chunk of a sweep sums: a row's stretch of 2 KB streams well, the
// sums stay in the first-level cache, in a buffer of the thread's own (no cache line of them is
// written by two threads), and a Gram column of some thousand columns still shares out among
// a few threads.
constexpr std::ptrdiff_t row_stretch = 256;

// Chunks of A by rows that each thread of a team of several gets in one sweep, at least: the
// thread that runs a step's LAPACK calls joins the sweep late, at no time known in advance, and
// with a chunk or two per thread the others would wait on the last one taken. A narrower
// stretch costs little more while it keeps shared_stretch columns: a row's pivot entry is one
// cache line beside the stretch's four or more.
constexpr std::ptrdiff_t row_rounds = 4;
constexpr std::ptrdiff_t shared_stretch = 32;

// Parts of such a stretch that the sweep's chunks are: a thread sums its own chunks a stretch
// at a time, and those it takes from others one by one, so that the threads end close together
// while each row is still read a whole stretch at a time.
constexpr std::ptrdiff_t row_split = 6;

// The same elements of A by rows (n columns), for last - first <= row_stretch: every row adds its
// stretch of columns into the sums, which start from zero, so that each sum gets its terms in
// increasing i, as by columns.
template <bool Diagonal>
void gram_range_by_rows(const double* A, std::ptrdiff_t m, std::ptrdiff_t n, std::ptrdiff_t first,
                        std::ptrdiff_t last, std::ptrdiff_t p, double* out)
{
    constexpr std::ptrdiff_t line = 64 / sizeof(double);
    const std::ptrdiff_t width = last - first;
    const std::ptrdiff_t ahead_rows = std::max<std::ptrdiff_t>(
        prefetch_rows, prefetch_bytes / static_cast<std::ptrdiff_t>(sizeof(double)) / std::max<std::ptrdiff_t>(width, 1));
    alignas(64) double sums[row_stretch];
    std::fill(sums, sums + width, 0.0);
    A += first;
    if (!Diagonal) p -= first;
    std::ptrdiff_t i = 0;
    for (; i + block_rows <= m; i += block_rows) {
        if (i + ahead_rows + block_rows <= m)
            for (std::ptrdiff_t t = 0; t < block_rows; ++t) {
                const double* ahead = A + (i + ahead_rows + t) * n;
                for (std::ptrdiff_t j = 0; j < width; j += line) __builtin_prefetch(ahead + j);
                __builtin_prefetch(ahead + width - 1);
                if (!Diagonal) __builtin_prefetch(ahead + p);
            }
        const double* row[block_rows];
        double a[block_rows];
        for (std::ptrdiff_t t = 0; t < block_rows; ++t) {
            row[t] = A + (i + t) * n;
            a[t] = Diagonal ? 0.0 : row[t][p];
        }
        for (std::ptrdiff_t j = 0; j < width; ++j) {
            double sum = sums[j];
            for (std::ptrdiff_t t = 0; t < block_rows; ++t)
                sum += (Diagonal ? row[t][j] : a[t]) * row[t][j];
            sums[j] = sum;
        }
    }
    for (; i < m; ++i) {
        const double* row = A + i * n;
        const double a = Diagonal ? 0.0 : row[p];
        for (std::ptrdiff_t j = 0; j < width; ++j) sums[j] += (Diagonal ? row[j] : a) * row[j];
    }
    std::copy(sums, sums + width, out + first);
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

// One sweep over A for a Gram column or the diagonal, in chunks of columns that the team's
// threads take one after another as they come free: a thread busy with other work joins when
// it is done, and none waits while there is a chunk left. Every element is computed whole by
// the thread that takes its chunk, in its one order, so the bits never depend on who took it.
// Each thread first takes chunks of its own, the same in every sweep, so that the part of A it
// read last time may still be in its caches.
class Sweep {
public:
    // For a team of `threads` threads.
    Sweep(const double* A, std::ptrdiff_t m, std::ptrdiff_t n, Order order, std::size_t threads)
        : A_(A), m_(m), n_(n), order_(order)
    {
        const std::ptrdiff_t columns = std::max<std::ptrdiff_t>(n, 0);
        if (order == Order::rows) {
            // Stretches of at most row_stretch columns, as many as a multiple of the threads,
            // so that they share out evenly, each starting on a whole cache line; for a team,
            // at least row_rounds of them per thread where they keep shared_stretch columns,
            // and chunks of a row_split-th of a stretch.
            const auto team = static_cast<std::ptrdiff_t>(std::max<std::size_t>(threads, 1));
            constexpr std::ptrdiff_t line = 64 / sizeof(double);
            const auto even = [columns, line](std::ptrdiff_t parts) {
                const std::ptrdiff_t width = (columns + parts - 1) / std::max<std::ptrdiff_t>(parts, 1);
                return std::clamp<std::ptrdiff_t>((width + line - 1) / line * line, line, row_stretch);
            };
            const std::ptrdiff_t rounds = (columns + team * row_stretch - 1) / (team * row_stretch);
            width_ = even(team * rounds);
            if (team > 1) {
                width_ = std::min(width_, std::max(even(team * row_rounds), shared_stretch));
                const std::ptrdiff_t fine = std::max(line, (width_ / row_split + line - 1) / line * line);
                group_ = std::max<std::ptrdiff_t>(width_ / fine, 1);
                width_ = fine;
            }
        } else {
            // Whole blocks, of about a grain of work each.
            const std::ptrdiff_t blocks = static_cast<std::ptrdiff_t>(sweep_grain) /
                                          (std::max<std::ptrdiff_t>(m, 1) * block_columns);
            width_ = std::max<std::ptrdiff_t>(blocks, 1) * block_columns;
        }
        chunks_ = (columns + width_ - 1) / width_;
        team_ = static_cast<std::ptrdiff_t>(std::max<std::size_t>(threads, 1));
        taken_ = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(chunks_));
    }

    // Readies the sweep for column p of G (or for the diagonal, whatever p) into out[0 ... n-1],
    // while no thread is taking chunks.
    void begin(std::ptrdiff_t p, double* out)
    {
        p_ = p;
        out_ = out;
        for (std::ptrdiff_t c = 0; c < chunks_; ++c) taken_[c].store(false, std::memory_order_relaxed);
    }

    // Takes chunks until none is left; called on every thread of the sweep, each with its own
    // slot, the same from sweep to sweep. The slot's own chunks are the slot's share of them,
    // side by side, so that its part of A is one band of columns (by rows, summed up to a
    // stretch at a time); once they are taken, the thread takes any other left, one at a time
    // from the last chunk back, so that a thread that joins late still finds the first of its own.
    template <bool Diagonal>
    void take(std::size_t slot)
    {
        const auto s = static_cast<std::ptrdiff_t>(slot);
        const std::ptrdiff_t own_end = (s + 1) * chunks_ / team_;
        for (std::ptrdiff_t c = s * chunks_ / team_; c < own_end;) {
            if (!claim(c)) {
                ++c;
                continue;
            }
            std::ptrdiff_t end = c + 1;
            while (end < own_end && end - c < group_ && claim(end)) ++end;
            sweep_chunks<Diagonal>(c, end);
            c = end;
        }
        for (std::ptrdiff_t c = chunks_ - 1; c >= 0; --c)
            if (claim(c)) sweep_chunks<Diagonal>(c, c + 1);
    }

private:
    // Chunks first ... last-1, side by side, in one pass over A.
    template <bool Diagonal>
    void sweep_chunks(std::ptrdiff_t first, std::ptrdiff_t last)
    {
        const std::ptrdiff_t begin = first * width_, end = std::min(n_, last * width_);
        if (order_ == Order::rows)
            gram_range_by_rows<Diagonal>(A_, m_, n_, begin, end, p_, out_);
        else
            gram_range<Diagonal>(A_, m_, begin, end, p_, out_);
    }

    // Whether this thread takes chunk c, which no other thread has taken.
    bool claim(std::ptrdiff_t c)
    {
        return !taken_[c].load(std::memory_order_relaxed) &&
               !taken_[c].exchange(true, std::memory_order_relaxed);
    }

    const double* A_;
    std::ptrdiff_t m_, n_;
    Order order_;
    double* out_ = nullptr;
    std::ptrdiff_t width_ = 1, chunks_ = 0, p_ = 0;
    std::ptrdiff_t team_ = 1, group_ = 1;
    std::unique_ptr<std::atomic<bool>[]> taken_;  // the chunks taken in this sweep
};

// The whole sweep on every thread of the team. Each thread has the slot it has in dgrameig's
// later sweeps, which start the workers' parts from worker 1 and give the calling thread the
// last slot.
template <bool Diagonal>
void gram_on(Team& team, Sweep& sweep, std::ptrdiff_t p, double* out)
{
    sweep.begin(p, out);
    const std::size_t size = team.size();
    team.run(size, [&](std::size_t part) { sweep.take<Diagonal>((part + size - 1) % size); });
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
                 double* out, Order order)
{
    Sweep sweep(A, m, n, order, team.size());
    gram_on<false>(team, sweep, p, out);
}

void gram_diagonal(Team& team, const double* A, std::ptrdiff_t m, std::ptrdiff_t n, double* out,
                   Order order)
{
    Sweep sweep(A, m, n, order, team.size());
    gram_on<true>(team, sweep, 0, out);
}

}  // namespace grameig_detail

bool dgrameig(std::ptrdiff_t m, std::ptrdiff_t n, const double* A, std::ptrdiff_t r, double* U,
              double* lambda, std::ptrdiff_t& k_out, Threads threads, const Report& report,
              const InterruptPoll& poll, Order order)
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
    // on the basis: the workers sweep A for it while this thread runs the step's LAPACK calls,
    // then this thread takes its share of what is left.
    const std::size_t team_threads = grameig_detail::team_size(m, n, threads);
    Sweep sweep(A, m, n, order, team_threads);
    auto next_column = [&](std::size_t slot) { sweep.take<false>(slot); };
    // This thread's LAPACK calls run while the team sweeps A: the BLAS's threads would only compete
    // with the team for the cores, and on one thread the calls give the same bits whatever the
    // BLAS's own setting. Their matrices have at most r columns, where its threads gain little.
    const blas::OneBlasThread one_blas_thread;
    // Declared after everything its jobs use, so that it is gone, its work done, before they are.
    Team team(team_threads);
    gram_on<true>(team, sweep, 0, delta.data());
    std::ptrdiff_t p = pivot_index(delta.data(), n);
    // Past the numerical rank the residual pivot entries are rounding noise, and dividing a noise
    // column by the root of a noise pivot makes the error grow without bound: the process ends
    // once the pivot entry is no greater than n·eps times the largest diagonal entry of G. The
    // diagonal holds sums of squares, so its largest magnitude is its largest entry (0 when none
    // is positive, NaN never counting).
    const double largest = std::fabs(delta[p]) > 0.0 ? std::fabs(delta[p]) : 0.0;
    const double noise_level = static_cast<double>(n) * std::numeric_limits<double>::epsilon() * largest;
    gram_on<false>(team, sweep, p, gram.data());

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
            sweep.begin(p, gram.data());
            team.start(team.size() - 1, next_column);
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
        if (more) {
            sweep.take<false>(team.size() - 1);
            team.finish();
        }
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
