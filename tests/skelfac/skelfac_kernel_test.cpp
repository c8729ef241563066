#include "skelfac_kernel.hpp"
#include "skelfac_detail.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dense.hpp"
#include "same_bits.hpp"

#include "blas_lapack.hpp"

namespace ttmex {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double eps = std::numeric_limits<double>::epsilon();

using testing::Matrix;
using testing::max_abs;
using testing::max_abs_difference;
using testing::same_bits;
using skelfac_detail::Pivot;

// The pivot search and the pivot steps on the team the kernel makes for `threads`.
Pivot find_pivot(const double* x, std::size_t count, Threads threads)
{
    Team team(skelfac_detail::team_size(count, threads));
    return skelfac_detail::find_pivot(x, count, team);
}

std::size_t cross_steps(std::size_t n, std::size_t m, double thr, double* E, double* U, double* V,
                        double* I, Threads threads, const InterruptPoll& poll)
{
    Team team(skelfac_detail::team_size(n * m, threads));
    return skelfac_detail::cross_steps(team, n, m, thr, E, U, V, I, poll);
}

// A cross approximation's result in vectors of the rank's size.
struct Skeleton {
    std::size_t r = 0;
    std::vector<double> Q, S, I;
};

struct Outcome {
    bool ok = false;
    Skeleton result;
    std::vector<std::string> lines;
};

// The kernel's result gathered into vectors of the rank's size.
SkeletonOutputs into(Skeleton& s, std::size_t n, std::size_t m)
{
    return [&s, n, m](std::size_t r) {
        s.r = r;
        s.Q.resize(n * r);
        s.S.resize(r * m);
        s.I.resize(r);
        return SkeletonOut{s.Q.data(), s.S.data(), s.I.data()};
    };
}

Outcome run(std::size_t n, std::size_t m, const Matrix& Y, double tol, Threads threads = {})
{
    Outcome out;
    out.ok = dskelfac(n, m, Y.data(), tol, into(out.result, n, m), threads,
                      [&](const std::string& line) { out.lines.push_back(line); }, no_interrupt);
    return out;
}

// C = A (rows x inner) * B^T (cols x inner), both column-major, accumulated in long double.
Matrix times_transposed(const double* A, const double* B, std::size_t rows, std::size_t cols,
                        std::size_t inner)
{
    Matrix C(rows * cols);
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i) {
            long double sum = 0;
            for (std::size_t k = 0; k < inner; ++k) sum += (long double)A[i + k * rows] * B[j + k * cols];
            C[i + j * rows] = static_cast<double>(sum);
        }
    return C;
}

// Q*S for Q (n x r) and S (r x m).
Matrix product(const Skeleton& s, std::size_t n, std::size_t m)
{
    Matrix St(m * s.r);  // S^T, m x r
    for (std::size_t t = 0; t < s.r; ++t)
        for (std::size_t j = 0; j < m; ++j) St[j + t * m] = s.S[t + j * s.r];
    return times_transposed(s.Q.data(), St.data(), n, m, s.r);
}

// A random n x m matrix of rank k (entries of order 1).
Matrix low_rank(std::size_t n, std::size_t m, std::size_t k, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal;
    Matrix A(n * k), B(m * k);
    for (double& x : A) x = normal(gen);
    for (double& x : B) x = normal(gen);
    return times_transposed(A.data(), B.data(), n, m, k);
}

// The linear search as the rule states it, entry by entry.
Pivot plain_search(const Matrix& x)
{
    Pivot best;
    for (std::size_t k = 0; k < x.size(); ++k)
        if (std::fabs(x[k]) > best.value) best = {std::fabs(x[k]), k};
    return best;
}

TEST(FindPivot, FirstLargestAbsoluteValueAndNaNNeverCounts)
{
    struct Case {
        const char* name;
        Matrix x;
        double value;
        std::size_t index;
    };
    const Case cases[] = {
        {"empty", {}, 0, 0},
        {"all zero, signed zeros", {0.0, -0.0, 0.0}, 0, 0},
        {"tie goes to the first", {1, -3, 3, -3}, 3, 1},
        {"NaN only", {nan, nan}, 0, 0},
        {"NaN before the maximum", {nan, 2, nan, -1}, 2, 1},
        {"infinity", {1, -inf, inf}, inf, 1},
    };
    for (const Case& c : cases) {
        const Pivot p = find_pivot(c.x.data(), c.x.size(), Threads{});
        EXPECT_EQ(p.value, c.value) << c.name;
        EXPECT_EQ(p.index, c.index) << c.name;
    }
}

// Long arrays with few distinct values (many ties) and NaNs scattered through them, of lengths
// that end inside and between the blocks and vector lanes of the search.
TEST(FindPivot, AgreesWithTheEntryByEntrySearch)
{
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> level(-6, 6);
    std::uniform_int_distribution<int> one_in(0, 40);
    for (std::size_t count : {1u, 7u, 8u, 9u, 2047u, 2048u, 2049u, 5000u, 20001u}) {
        for (int trial = 0; trial < 20; ++trial) {
            Matrix x(count);
            for (double& v : x) v = one_in(gen) == 0 ? nan : level(gen) * 0.5;
            const Pivot want = plain_search(x);
            const Pivot got = find_pivot(x.data(), count, Threads{});
            ASSERT_EQ(got.index, want.index) << count << " " << trial;
            ASSERT_EQ(got.value, want.value) << count << " " << trial;
        }
    }
    // A maximum growing along the array makes every block a new record.
    Matrix rising(9000);
    for (std::size_t k = 0; k < rising.size(); ++k) rising[k] = (k % 2 ? -1.0 : 1.0) * double(k / 3);
    EXPECT_EQ(find_pivot(rising.data(), rising.size(), Threads{}).index, plain_search(rising).index);
}

// Arrays long enough to be searched in several chunks, with the maximum tied across chunk
// boundaries, at the very end, or only NaN and zeros: every thread count finds the first maximum.
TEST(FindPivot, EveryThreadCountFindsTheFirstMaximum)
{
    const std::size_t count = 16 * sweep_grain + 5;
    ASSERT_GE(split_work(count, sweep_grain, Threads{4}).parts, 4u);
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> level(-3, 3);
    Matrix ties(count);
    for (double& v : ties) v = level(gen);
    Matrix last(count, 1.0);
    last.back() = -2;
    Matrix empty_ish(count, 0.0);
    for (std::size_t k = 0; k < count; k += 7) empty_ish[k] = k % 2 ? nan : -0.0;
    Matrix late(count, nan);  // the only number sits in the last chunk
    late[count - 3] = 0.5;
    for (const Matrix* x : {&ties, &last, &empty_ish, &late}) {
        const Pivot want = plain_search(*x);
        for (const std::size_t threads : {1u, 2u, 3u, 4u, 7u}) {
            const Pivot got = find_pivot(x->data(), count, Threads{threads});
            EXPECT_EQ(got.index, want.index) << threads << " threads";
            EXPECT_EQ(got.value, want.value) << threads << " threads";
        }
    }
}

struct EdgeCase {
    const char* name;
    std::size_t n, m;
    Matrix Y;
    double tol;
    std::size_t r;
    std::vector<double> I;
};

// Results that follow from the rules exactly: ranks, pivot rows and, where no step is taken, the
// fallback factor.
TEST(Dskelfac, EdgeCases)
{
    const Matrix rank_one = {1, 2, 3, 2, 4, 6, -1, -2, -3};  // 3 x 3, rows (1 2 -1) (2 4 -2) (3 6 -3)
    const EdgeCase cases[] = {
        {"all zero", 2, 3, Matrix(6, 0.0), 0.1, 1, {1}},
        {"tol 1 stops before the first step", 2, 2, {1, 2, 3, 4}, 1, 1, {1}},
        {"tol above 1", 2, 2, {1, -2, 3, 4}, 5, 1, {1}},
        {"negative tol on zero Y gives threshold -0", 2, 2, Matrix(4, 0.0), -1, 1, {1}},
        {"ties: the earlier column, then the higher row", 2, 2, {1, 2, -2, 1}, 0, 2, {2, 1}},
        {"tol 0 goes on to full rank", 3, 2, {1, 0, 0, 0, 2, 0}, 0, 2, {2, 1}},
        {"a rank-one matrix stops after one step", 3, 3, rank_one, 1e-12, 1, {3}},
        {"a NaN entry is never a pivot", 2, 2, {nan, 1, 0, 0}, 0.5, 1, {2}},
        {"single row", 1, 4, {1, -5, 2, 3}, 0, 1, {1}},
        {"single column", 4, 1, {1, -5, 2, 3}, 0.5, 1, {2}},
        {"empty: no rows", 0, 3, {}, 0.5, 1, {1}},
        {"empty: no columns", 3, 0, {}, 0.5, 1, {1}},
        {"empty: nothing", 0, 0, {}, 0.5, 1, {1}},
    };
    for (const EdgeCase& c : cases) {
        const Outcome got = run(c.n, c.m, c.Y, c.tol);
        ASSERT_TRUE(got.ok) << c.name;
        EXPECT_TRUE(got.lines.empty()) << c.name;
        const Skeleton& s = got.result;
        ASSERT_EQ(s.r, c.r) << c.name;
        EXPECT_EQ(s.I, c.I) << c.name;
        ASSERT_EQ(s.Q.size(), c.n * c.r) << c.name;
        ASSERT_EQ(s.S.size(), c.r * c.m) << c.name;
        if (c.n * c.m > 0 && !std::isnan(c.Y[0])) {
            const double scale = 10 * eps * max_abs(c.Y) * double(c.n + c.m);
            EXPECT_LE(max_abs_difference(product(s, c.n, c.m), c.Y),
                      std::max(scale, c.tol * max_abs(c.Y)))
                << c.name;
        }
    }
}

// Where no step is taken, Q is the first unit vector and S a zero row, also for an empty Y.
TEST(Dskelfac, ZeroRankFallback)
{
    const struct {
        std::size_t n, m;
        Matrix Y;
        double tol;
    } cases[] = {{3, 2, Matrix(6, 0.0), 0.1}, {3, 2, {1, 2, 3, 4, 5, 6}, 1}, {2, 2, Matrix(4, 0.0), -1},
                 {3, 0, {}, 0.1}, {0, 4, {}, 0.1}};
    for (const auto& c : cases) {
        const Skeleton s = run(c.n, c.m, c.Y, c.tol).result;
        Matrix e1(c.n, 0.0);
        if (c.n > 0) e1[0] = 1;
        EXPECT_EQ(s.Q, e1) << c.n << "x" << c.m;
        EXPECT_EQ(s.S, Matrix(c.m, 0.0)) << c.n << "x" << c.m;
        EXPECT_EQ(s.I, (std::vector<double>{1}));
    }
}

TEST(Dskelfac, SingleRowAndSingleColumn)
{
    const Matrix y = {1, -5, 2, 3};
    const Skeleton row = run(1, 4, y, 0).result;
    EXPECT_EQ(row.Q, (Matrix{1}));
    EXPECT_LE(max_abs_difference(row.S, y), 4 * eps * 5);

    const Skeleton column = run(4, 1, y, 0).result;
    const double norm = std::sqrt(1.0 + 25 + 4 + 9);
    ASSERT_EQ(column.S.size(), 1u);
    EXPECT_NEAR(std::fabs(column.S[0]), norm, 4 * eps * norm);
    const double sign = column.S[0] > 0 ? 1 : -1;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(column.Q[i], sign * y[i] / norm, 4 * eps);
    EXPECT_EQ(column.I, (std::vector<double>{2}));
}

// Thresholds that never stop the steps: a negative one, NaN, and 0 times an infinite entry. The
// rank reaches min(n, m) and, once the residual has no entry above 0, the pivot is entry 0 and
// the coefficients turn non-finite.
TEST(Dskelfac, ThresholdsThatNeverStop)
{
    // 2 x 3, rows (1 2 4) and (2 4 8): with the pivot 8 the first update is exact and leaves zeros.
    const Matrix rank_one = {1, 2, 2, 4, 4, 8};
    const Matrix with_inf = {1, inf, 2, 3, 4, 5};
    const struct {
        const char* name;
        Matrix Y;
        double tol;
    } cases[] = {{"negative", rank_one, -1}, {"NaN", rank_one, nan}, {"0 times infinity", with_inf, 0}};
    for (const auto& c : cases) {
        const Skeleton s = run(2, 3, c.Y, c.tol).result;
        EXPECT_EQ(s.r, 2u) << c.name;
        EXPECT_TRUE(std::any_of(s.S.begin(), s.S.end(), [](double v) { return !std::isfinite(v); }))
            << c.name;
    }
    const Skeleton s = run(2, 3, rank_one, -1).result;
    EXPECT_EQ(s.I, (std::vector<double>{2, 1}));
}

TEST(Dskelfac, RefusesSizesBeyondTheBlasInteger)
{
    const std::size_t too_many = static_cast<std::size_t>(std::numeric_limits<blas::blas_int>::max()) + 1;
    if (too_many == 0) GTEST_SKIP() << "the BLAS integer is as wide as a size";
    for (const auto& [n, m] : {std::pair{too_many, std::size_t{1}}, std::pair{std::size_t{1}, too_many}}) {
        Skeleton s;
        std::vector<std::string> lines;
        // Refused before Y is read or anything is allocated.
        EXPECT_FALSE(dskelfac(n, m, nullptr, 0.1, into(s, n, m), Threads{},
                              [&](const std::string& l) { lines.push_back(l); }, no_interrupt));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Y of " + std::to_string(n) + " x " + std::to_string(m) +
                                " is beyond what the linked BLAS can index\n");
    }
}

// Random low-rank matrices of several shapes: the invariants of the steps and of the compression.
TEST(Dskelfac, InvariantsOnLowRankMatrices)
{
    const struct {
        std::size_t n, m, rank;
        double tol;
    } cases[] = {{60, 40, 5, 1e-10}, {40, 60, 7, 1e-10}, {200, 3, 3, 1e-12}, {3, 200, 2, 1e-12},
                 {25, 25, 25, 0}, {30, 50, 50, 1e-3}, {1, 20, 1, 0}, {20, 1, 1, 0}};
    unsigned seed = 1;
    for (const auto& c : cases) {
        const std::size_t n = c.n, m = c.m, rmax = std::min(n, m);
        const Matrix Y = low_rank(n, m, c.rank, seed++);
        const double ymax = max_abs(Y);
        const double rounding = 50 * eps * ymax * double(n + m) * double(rmax);
        const std::string name = std::to_string(n) + "x" + std::to_string(m);

        Matrix E = Y, U(n * rmax), V(m * rmax), I(rmax);
        const std::size_t r = cross_steps(n, m, ymax * c.tol, E.data(), U.data(), V.data(), I.data(),
                                          Threads{}, no_interrupt);
        ASSERT_GE(r, 1u) << name;
        const Matrix UV = times_transposed(U.data(), V.data(), n, m, r);
        Matrix sum(n * m);
        for (std::size_t k = 0; k < n * m; ++k) sum[k] = E[k] + UV[k];
        EXPECT_LE(max_abs_difference(sum, Y), rounding) << name << ": Y = E + U*V'";
        for (std::size_t k = 0; k < r; ++k) {
            const std::size_t i = static_cast<std::size_t>(I[k]) - 1;
            for (std::size_t j = 0; j < m; ++j)
                ASSERT_LE(std::fabs(E[i + j * n]), rounding) << name << ": pivot row " << i;
        }
        if (c.rank < rmax && c.tol > 0) {
            EXPECT_EQ(r, c.rank) << name;
        }

        const Skeleton s = run(n, m, Y, c.tol).result;
        ASSERT_EQ(s.r, r) << name;
        EXPECT_EQ(s.I, std::vector<double>(I.begin(), I.begin() + r)) << name;
        EXPECT_LE(max_abs_difference(product(s, n, m), UV), rounding) << name << ": Q*S = U*V'";

        const Matrix QtQ = [&] {
            Matrix Qt(r * n);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t t = 0; t < r; ++t) Qt[t + i * r] = s.Q[i + t * n];
            return times_transposed(Qt.data(), Qt.data(), r, r, n);
        }();
        for (std::size_t a = 0; a < r; ++a)
            for (std::size_t b = 0; b < r; ++b)
                ASSERT_NEAR(QtQ[a + b * r], a == b ? 1.0 : 0.0, 20 * eps * double(n)) << name;

        if (r < rmax) {
            Matrix residual = Y;
            const Matrix QS = product(s, n, m);
            for (std::size_t k = 0; k < n * m; ++k) residual[k] -= QS[k];
            EXPECT_LE(max_abs(residual), ymax * c.tol + rounding) << name << ": threshold bound";
        }
    }
}

// A sum of rank-one terms of scales 1000, 100, 10, 1, each dominated by one entry: full pivoting
// meets the dominant entries in that order, whatever rounding does.
TEST(Dskelfac, PivotRowsOfWellSeparatedTerms)
{
    const std::size_t n = 9, m = 7;
    const std::size_t rows[] = {4, 0, 8, 2}, cols[] = {3, 6, 0, 1};
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> small(-1e-3, 1e-3);
    Matrix Y(n * m, 0.0);
    double scale = 1000;
    for (int t = 0; t < 4; ++t, scale /= 10) {
        Matrix a(n), b(m);
        for (double& x : a) x = small(gen);
        for (double& x : b) x = small(gen);
        a[rows[t]] = 1;
        b[cols[t]] = 1;
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t i = 0; i < n; ++i) Y[i + j * n] += scale * a[i] * b[j];
    }
    const Skeleton s = run(n, m, Y, 1e-9).result;
    EXPECT_EQ(s.r, 4u);
    EXPECT_EQ(s.I, (std::vector<double>{5, 1, 9, 3}));
}

// Pivots so small that their reciprocal overflows, though they are finite: the coefficients stay
// finite and Q*S still reproduces Y, to rounding at the scale of Y plus a few subnormal steps.
TEST(Dskelfac, PivotsBelowTheReciprocalOfTheLargestDouble)
{
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    const struct {
        const char* name;
        Matrix Y;
        std::vector<double> I;
    } cases[] = {
        {"1e-309 times (3 1; 1 2)", {3e-309, 1e-309, 1e-309, 2e-309}, {1, 2}},
        {"below the smallest normal", {3e-313, 1e-313, 1e-313, 2e-313}, {1, 2}},
        {"the smallest subnormals", {3 * tiny, tiny, tiny, 2 * tiny}, {1, 2}},
        {"only the second pivot", {1, 0, 0, 1e-309}, {1, 2}},
    };
    for (const auto& c : cases) {
        const Outcome got = run(2, 2, c.Y, 0);
        ASSERT_TRUE(got.ok) << c.name;
        const Skeleton& s = got.result;
        EXPECT_EQ(s.I, c.I) << c.name;
        EXPECT_TRUE(std::all_of(s.S.begin(), s.S.end(), [](double v) { return std::isfinite(v); }))
            << c.name;
        EXPECT_LE(max_abs_difference(product(s, 2, 2), c.Y), 16 * eps * max_abs(c.Y) + 8 * tiny) << c.name;
    }
}

// The steps as they are defined, one entry at a time: the first largest |E| as pivot, its column,
// its row times the reciprocal of the pivot entry, and E(i, j) - u[i]·v[j] for every entry.
std::size_t plain_steps(std::size_t n, std::size_t m, double thr, Matrix& E, Matrix& U, Matrix& V,
                        std::vector<double>& I)
{
    std::size_t r = 0;
    for (; r < std::min(n, m); ++r) {
        const Pivot pivot = plain_search(E);
        if (thr >= pivot.value) break;
        const std::size_t i = pivot.index % n, j = pivot.index / n;
        I[r] = static_cast<double>(i + 1);
        const double reciprocal = 1.0 / E[pivot.index];
        for (std::size_t a = 0; a < n; ++a) U[a + r * n] = E[a + j * n];
        for (std::size_t b = 0; b < m; ++b) V[b + r * m] = E[i + b * n] * reciprocal;
        for (std::size_t b = 0; b < m; ++b)
            for (std::size_t a = 0; a < n; ++a) E[a + b * n] -= U[a + r * n] * V[b + r * m];
    }
    return r;
}

// Large enough for the update and the searches to be cut into several chunks: the steps and the
// whole factorisation give the same bits on every thread count, and the steps those of the
// entry-by-entry definition.
TEST(CrossSteps, EveryThreadCountGivesTheDefinedBits)
{
    const std::size_t n = 1000, m = 1100, rank = 6;
    ASSERT_GE(split_work(m, sweep_grain / n, Threads{4}).parts, 4u);
    Matrix Y = low_rank(n, m, rank, 21);
    Y[5 + 7 * n] = nan;  // never a pivot, whatever chunk it falls in
    const double thr = 1e-9 * max_abs(Y);

    Matrix E0 = Y, U0(n * rank + n), V0(m * rank + m);
    std::vector<double> I0(rank + 1);
    const std::size_t r0 = plain_steps(n, m, thr, E0, U0, V0, I0);
    ASSERT_GE(r0, rank);
    const Skeleton one = run(n, m, Y, 1e-9).result;
    for (const std::size_t threads : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        const std::size_t rmax = std::min(n, m);
        Matrix E = Y, U(n * rmax), V(m * rmax), I(rmax);
        const std::size_t r = cross_steps(n, m, thr, E.data(), U.data(), V.data(), I.data(),
                                          Threads{threads}, no_interrupt);
        ASSERT_EQ(r, r0);
        EXPECT_TRUE(same_bits(E, E0));
        EXPECT_TRUE(same_bits(Matrix(U.begin(), U.begin() + n * r), Matrix(U0.begin(), U0.begin() + n * r)));
        EXPECT_TRUE(same_bits(Matrix(V.begin(), V.begin() + m * r), Matrix(V0.begin(), V0.begin() + m * r)));
        EXPECT_EQ(Matrix(I.begin(), I.begin() + r), Matrix(I0.begin(), I0.begin() + r));

        const Skeleton s = run(n, m, Y, 1e-9, Threads{threads}).result;
        EXPECT_EQ(s.r, one.r);
        EXPECT_TRUE(same_bits(s.Q, one.Q));
        EXPECT_TRUE(same_bits(s.S, one.S));
        EXPECT_EQ(s.I, one.I);
    }
}

}  // namespace
}  // namespace ttmex
