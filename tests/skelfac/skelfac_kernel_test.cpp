#include "skelfac_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dense.hpp"

#include "blas_lapack.hpp"

namespace ttmex {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double eps = std::numeric_limits<double>::epsilon();

using testing::Matrix;
using testing::max_abs;
using testing::max_abs_difference;

struct Outcome {
    bool ok = false;
    Skeleton result;
    std::vector<std::string> lines;
};

Outcome run(std::size_t n, std::size_t m, const Matrix& Y, double tol)
{
    Outcome out;
    out.ok = dskelfac(n, m, Y.data(), tol, out.result,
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
        const Pivot p = find_pivot(c.x.data(), c.x.size());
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
            const Pivot got = find_pivot(x.data(), count);
            ASSERT_EQ(got.index, want.index) << count << " " << trial;
            ASSERT_EQ(got.value, want.value) << count << " " << trial;
        }
    }
    // A maximum growing along the array makes every block a new record.
    Matrix rising(9000);
    for (std::size_t k = 0; k < rising.size(); ++k) rising[k] = (k % 2 ? -1.0 : 1.0) * double(k / 3);
    EXPECT_EQ(find_pivot(rising.data(), rising.size()).index, plain_search(rising).index);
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
        EXPECT_FALSE(dskelfac(n, m, nullptr, 0.1, s, [&](const std::string& l) { lines.push_back(l); },
                              no_interrupt));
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
                                          no_interrupt);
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

}  // namespace
}  // namespace ttmex
