#include "grameig_full.hpp"
#include "grameig_detail.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dense.hpp"
#include "openblas_threads.hpp"
#include "same_bits.hpp"
#include "sizes.hpp"

namespace ttmex {
namespace {

// The kernel's count of finished columns, or -1 when it refused (reporting one line).
std::ptrdiff_t columns_of(std::ptrdiff_t m, std::ptrdiff_t n, const double* A, std::ptrdiff_t r,
                          double* U, double* lambda, Threads threads = {})
{
    std::ptrdiff_t k = 0;
    int lines = 0;
    if (!dgrameig(m, n, A, r, U, lambda, k, threads, [&](const std::string&) { ++lines; },
                  no_interrupt)) {
        EXPECT_EQ(lines, 1);
        return -1;
    }
    EXPECT_EQ(lines, 0);
    return k;
}

// The Gram sweeps on the team the kernel makes for `threads`.
void gram_column(const double* A, std::ptrdiff_t m, std::ptrdiff_t n, std::ptrdiff_t p, double* out,
                 Threads threads, Order order = Order::columns)
{
    Team team(grameig_detail::team_size(m, n, threads));
    grameig_detail::gram_column(team, A, m, n, p, out, order);
}

void gram_diagonal(const double* A, std::ptrdiff_t m, std::ptrdiff_t n, double* out, Threads threads,
                   Order order = Order::columns)
{
    Team team(grameig_detail::team_size(m, n, threads));
    grameig_detail::gram_diagonal(team, A, m, n, out, order);
}

constexpr double eps = std::numeric_limits<double>::epsilon();

using testing::Matrix;
using testing::max_abs;
using testing::max_abs_difference;
using testing::same_bits;

// Entries spread over six orders of magnitude, so that any other summation order than the
// defined one shows in the last bits.
Matrix random_matrix(std::ptrdiff_t m, std::ptrdiff_t n, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> exponent(-3, 3);
    Matrix A(static_cast<std::size_t>(m * n));
    for (double& x : A) x = normal(gen) * std::pow(10.0, exponent(gen));
    return A;
}

Matrix product(const Matrix& X, std::ptrdiff_t rows, std::ptrdiff_t inner, const Matrix& Y,
               std::ptrdiff_t cols)
{
    Matrix Z(static_cast<std::size_t>(rows * cols), 0.0);
    for (std::ptrdiff_t j = 0; j < cols; ++j)
        for (std::ptrdiff_t l = 0; l < inner; ++l)
            for (std::ptrdiff_t i = 0; i < rows; ++i)
                Z[i + j * rows] += X[i + l * rows] * Y[l + j * inner];
    return Z;
}

// G = A'A formed outright, in long double.
Matrix gram(const Matrix& A, std::ptrdiff_t m, std::ptrdiff_t n)
{
    Matrix G(static_cast<std::size_t>(n * n));
    for (std::ptrdiff_t a = 0; a < n; ++a)
        for (std::ptrdiff_t b = 0; b < n; ++b) {
            long double s = 0;
            for (std::ptrdiff_t i = 0; i < m; ++i)
                s += static_cast<long double>(A[i + a * m]) * A[i + b * m];
            G[a + b * n] = static_cast<double>(s);
        }
    return G;
}

// Plain pivoted Cholesky of an explicit G: the sum of the outer products of the first `steps`
// normalised columns, with the same pivot rule.
Matrix cholesky_approximation(const Matrix& G, std::ptrdiff_t n, std::ptrdiff_t steps)
{
    Matrix L(static_cast<std::size_t>(n * steps), 0.0);
    std::vector<double> delta(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) delta[i] = G[i + i * n];
    for (std::ptrdiff_t k = 0; k < steps; ++k) {
        std::ptrdiff_t p = 0;
        for (std::ptrdiff_t i = 0; i < n; ++i)
            if (std::fabs(delta[i]) > std::fabs(delta[p])) p = i;
        std::vector<double> c(static_cast<std::size_t>(n));
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            c[j] = G[j + p * n];
            for (std::ptrdiff_t i = 0; i < k; ++i) c[j] -= L[j + i * n] * L[p + i * n];
        }
        const double s = std::sqrt(std::fabs(c[p]));
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            L[j + k * n] = c[j] / s;
            delta[j] -= L[j + k * n] * L[j + k * n];
        }
    }
    Matrix Lt(static_cast<std::size_t>(steps * n));
    for (std::ptrdiff_t i = 0; i < n; ++i)
        for (std::ptrdiff_t k = 0; k < steps; ++k) Lt[k + i * steps] = L[i + k * n];
    return product(L, n, steps, Lt, n);
}

// U·diag(lambda)·U' over the first k columns.
Matrix reconstruction(const Matrix& U, const std::vector<double>& lambda, std::ptrdiff_t n,
                      std::ptrdiff_t k)
{
    Matrix UL(static_cast<std::size_t>(n * k)), Ut(static_cast<std::size_t>(k * n));
    for (std::ptrdiff_t j = 0; j < k; ++j)
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            UL[i + j * n] = U[i + j * n] * lambda[j];
            Ut[j + i * k] = U[i + j * n];
        }
    return product(UL, n, k, Ut, n);
}

// Eigenvalues of the symmetric G in ascending order.
std::vector<double> eigenvalues(Matrix G, std::ptrdiff_t n)
{
    std::vector<double> w(static_cast<std::size_t>(n));
    std::vector<double> work(static_cast<std::size_t>(3 * n));
    const auto bn = static_cast<blas::blas_int>(n);
    blas::dsyev('N', 'U', bn, G.data(), bn, w.data(), work.data(), 3 * bn);
    return w;
}

// The m x n column-major A laid out by rows, as a C-ordered array holds it.
Matrix by_rows(const Matrix& A, std::ptrdiff_t m, std::ptrdiff_t n)
{
    Matrix B(A.size());
    for (std::ptrdiff_t i = 0; i < m; ++i)
        for (std::ptrdiff_t j = 0; j < n; ++j) B[i * n + j] = A[i + j * m];
    return B;
}

TEST(GramElement, SumsInIncreasingRowOrderFromZero)
{
    // Forwards 1 + 1e16 rounds to 1e16, which -1e16 then cancels: 0. Any other order gives 1.
    const Matrix A = {1, 1e16, -1e16, 1, 1, 1};
    EXPECT_EQ(dCompElem(A.data(), 0, 1, 3), 0.0);
    EXPECT_EQ(dCompElem(A.data(), 1, 0, 3), 0.0);
    EXPECT_EQ(dCompElem(A.data(), 1, 1, 3), 3.0);
    EXPECT_EQ(dCompElem(A.data(), 0, 1, 0), 0.0);
    EXPECT_EQ(dCompElem(nullptr, 0, 1, -2), 0.0);
}

// The blocked sweeps must give dCompElem's bits for every element, in full blocks and in the
// remainder, for the column of any pivot and for the diagonal, of A by columns and of the same A
// by rows: in blocks of rows and the rows left over (m of 1, 7 and 37), in stretches of columns
// and the last, shorter one (n of 300).
TEST(GramElement, BlockedSweepsAgreeBitForBit)
{
    for (const std::ptrdiff_t m : {0, 1, 7, 37, 256}) {
        for (const std::ptrdiff_t n : {1, 7, 8, 9, 19, 24, 300}) {
            Matrix A = random_matrix(m, n, static_cast<unsigned>(7 * m + n));
            if (m > 0) std::fill(A.begin(), A.begin() + m, -0.0);  // a column of negative zeros
            const Matrix rows = by_rows(A, m, n);
            std::vector<double> out(static_cast<std::size_t>(n));
            for (const Order order : {Order::columns, Order::rows}) {
                const double* data = order == Order::rows ? rows.data() : A.data();
                const char* name = order == Order::rows ? " by rows" : " by columns";
                for (const std::ptrdiff_t p : {std::ptrdiff_t{0}, n / 2, n - 1}) {
                    gram_column(data, m, n, p, out.data(), Threads{}, order);
                    for (std::ptrdiff_t j = 0; j < n; ++j)
                        EXPECT_TRUE(same_bits(out[j], dCompElem(A.data(), j, p, m)))
                            << "m=" << m << " n=" << n << " p=" << p << " j=" << j << name;
                }
                gram_diagonal(data, m, n, out.data(), Threads{}, order);
                for (std::ptrdiff_t j = 0; j < n; ++j)
                    EXPECT_TRUE(same_bits(out[j], dCompElem(A.data(), j, j, m)))
                        << "m=" << m << " n=" << n << " j=" << j << name;
            }
        }
    }
    // The cancelling column of the element test, repeated across a full block.
    Matrix A;
    for (int j = 0; j < 10; ++j) A.insert(A.end(), {1, 1e16, -1e16});
    std::vector<double> column(11), ones(3, 1.0);  // one Gram element per column of A
    A.insert(A.end(), ones.begin(), ones.end());
    gram_column(A.data(), 3, 11, 10, column.data(), Threads{});
    for (int j = 0; j < 10; ++j) EXPECT_EQ(column[j], 0.0) << j;
    gram_column(by_rows(A, 3, 11).data(), 3, 11, 10, column.data(), Threads{}, Order::rows);
    for (int j = 0; j < 10; ++j) EXPECT_EQ(column[j], 0.0) << j << " by rows";
}

// Wide enough for the sweeps to be cut into several chunks, with a remainder of columns past the
// last full block: every thread count gives dCompElem's bits, and the whole process the bits of
// one thread, of A by columns and by rows alike.
TEST(GramElement, EveryThreadCountGivesTheSameBits)
{
    const std::ptrdiff_t m = 256, n = 4101, r = 4;
    const Matrix A = random_matrix(m, n, 17);
    const Matrix rows = by_rows(A, m, n);
    std::vector<double> want(n), got(n);
    for (std::ptrdiff_t j = 0; j < n; ++j) want[j] = dCompElem(A.data(), j, 1234, m);
    Matrix U1(n * r);
    std::vector<double> l1(r);
    ASSERT_EQ(columns_of(m, n, A.data(), r, U1.data(), l1.data()), r);
    for (const Order order : {Order::columns, Order::rows}) {
        const double* data = order == Order::rows ? rows.data() : A.data();
        for (const std::size_t threads : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads"
                                              << (order == Order::rows ? ", by rows" : ", by columns"));
            gram_column(data, m, n, 1234, got.data(), Threads{threads}, order);
            EXPECT_TRUE(same_bits(got, want));
            gram_diagonal(data, m, n, got.data(), Threads{threads}, order);
            for (std::ptrdiff_t j = 0; j < n; ++j) ASSERT_TRUE(same_bits(got[j], dCompElem(A.data(), j, j, m))) << j;

            Matrix U(n * r);
            std::vector<double> lambda(r);
            std::ptrdiff_t k = 0;
            ASSERT_TRUE(dgrameig(m, n, data, r, U.data(), lambda.data(), k, Threads{threads},
                                 [](const std::string&) {}, no_interrupt, order));
            ASSERT_EQ(k, r);
            EXPECT_TRUE(same_bits(U, U1));
            EXPECT_TRUE(same_bits(lambda, l1));
        }
    }
}

struct OrderCase {
    std::ptrdiff_t m, n, r;
    std::size_t threads;
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.m << "x" << c.n << " r=" << c.r << " on " << c.threads;
}

class GrameigOrder : public ::testing::TestWithParam<OrderCase> {};

// A by rows gives the bits of A by columns, the end at the numerical rank included (r beyond
// the rank of a wide A), whatever the count of rows against the blocks of rows and of columns
// against the stretches the threads share; the last four are large enough for their threads,
// the last of them narrow enough for its four threads to share stretches of a few cache lines.
TEST_P(GrameigOrder, RowsGiveTheBitsOfColumns)
{
    const OrderCase& c = GetParam();
    const Matrix A = random_matrix(c.m, c.n, static_cast<unsigned>(c.m + 3 * c.n));
    const Matrix rows = by_rows(A, c.m, c.n);
    const auto size = static_cast<std::size_t>(c.n * c.r);
    Matrix U1(size, 7.0), U2(size, 7.0);
    std::vector<double> l1(static_cast<std::size_t>(c.r), 7.0), l2(l1);
    const std::ptrdiff_t k = columns_of(c.m, c.n, A.data(), c.r, U1.data(), l1.data(), Threads{c.threads});
    std::ptrdiff_t k2 = -1;
    ASSERT_TRUE(dgrameig(c.m, c.n, rows.data(), c.r, U2.data(), l2.data(), k2, Threads{c.threads},
                         [](const std::string&) {}, no_interrupt, Order::rows));
    EXPECT_EQ(k2, k);
    EXPECT_GT(k, 0);
    EXPECT_TRUE(same_bits(U1, U2));
    EXPECT_TRUE(same_bits(l1, l2));
}

INSTANTIATE_TEST_SUITE_P(Shapes, GrameigOrder,
                         ::testing::Values(OrderCase{1, 5, 3, 1}, OrderCase{6, 40, 10, 1},
                                           OrderCase{45, 20, 8, 1}, OrderCase{9, 700, 12, 1},
                                           OrderCase{300, 1000, 6, 2}, OrderCase{403, 1601, 5, 3},
                                           OrderCase{600, 1803, 4, 4}, OrderCase{8200, 200, 5, 4}));

TEST(ArrayElements, RefusesCountsNoAllocationCouldHold)
{
    EXPECT_EQ(array_elements(3, 4), 12u);
    EXPECT_EQ(array_elements(0, std::numeric_limits<std::size_t>::max()), 0u);
    EXPECT_THROW(array_elements(std::size_t{1} << 40, std::size_t{1} << 40), std::bad_alloc);
    EXPECT_THROW(array_elements(std::numeric_limits<std::size_t>::max(), 1), std::bad_alloc);
}

struct EdgeCase {
    std::string name;
    std::ptrdiff_t m, n;
    Matrix A;
    std::ptrdiff_t r;
    std::ptrdiff_t k;
    std::vector<double> lambda;  // all r entries
    Matrix U;                    // the first k columns, each up to its sign
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class GrameigEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(GrameigEdge, GivesTheDefinedResult)
{
    const EdgeCase& c = GetParam();
    const double tol = 16 * eps;
    Matrix U(static_cast<std::size_t>(std::max<std::ptrdiff_t>(c.n, 1) * c.r), 7.0);
    std::vector<double> lambda(static_cast<std::size_t>(c.r), 7.0);
    ASSERT_EQ(columns_of(c.m, c.n, c.A.data(), c.r, U.data(), lambda.data()), c.k);
    const double scale = std::max(1.0, *std::max_element(c.lambda.begin(), c.lambda.end()));
    for (std::ptrdiff_t j = 0; j < c.r; ++j) {
        if (j < c.k)
            EXPECT_NEAR(lambda[j], c.lambda[j], tol * scale) << "lambda " << j;
        else
            EXPECT_EQ(lambda[j], 0.0) << "lambda " << j;
    }
    for (std::ptrdiff_t j = 0; j < c.k; ++j) {
        double dot = 0;
        for (std::ptrdiff_t i = 0; i < c.n; ++i) dot += U[i + j * c.n] * c.U[i + j * c.n];
        const double sign = dot < 0 ? -1.0 : 1.0;
        for (std::ptrdiff_t i = 0; i < c.n; ++i)
            EXPECT_NEAR(sign * U[i + j * c.n], c.U[i + j * c.n], tol) << "U " << i << "," << j;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrameigEdge,
    ::testing::Values(
        EdgeCase{"SingleElement", 1, 1, {2}, 1, 1, {4}, {1}},
        // Index 1 is the first pivot (16 > 9), yet the eigenvalues come back ascending with U's
        // columns following them.
        EdgeCase{"AscendingNotPivotOrder", 2, 2, {3, 0, 0, 4}, 2, 2, {9, 16}, {1, 0, 0, 1}},
        EdgeCase{"LargestDiagonalFirst", 2, 2, {3, 0, 0, 4}, 1, 1, {16}, {0, 1}},
        EdgeCase{"ExactlyZeroResidualStops", 2, 2, {1, 0, 0, 0}, 2, 1, {1, 0}, {1, 0}},
        EdgeCase{"ZeroMatrix", 3, 2, {0, 0, 0, 0, 0, 0}, 2, 0, {0, 0}, {}},
        EdgeCase{"ZeroRows", 0, 3, {}, 2, 0, {0, 0}, {}},
        EdgeCase{"NoColumns", 4, 0, {}, 2, 0, {0, 0}, {}},
        // Columns of equal norm: the lower index wins.
        EdgeCase{"EqualDiagonalTakesLowerIndex", 2, 2, {1, 1, 1, -1}, 1, 1, {2}, {1, 0}},
        // Never more columns than A has, whatever r asks for.
        EdgeCase{"MoreColumnsThanA", 2, 2, {3, 0, 0, 4}, 3, 2, {9, 16, 0}, {1, 0, 0, 1}}),
    [](const auto& info) { return info.param.name; });

TEST(Grameig, StopLeavesTheRejectedResidualAndLaterColumns)
{
    const Matrix A = {1, 0, 0, 0, 0, 0};  // 2 x 3, rank 1
    Matrix U(9, 7.0);
    std::vector<double> lambda(3, 7.0);
    ASSERT_EQ(columns_of(2, 3, A.data(), 3, U.data(), lambda.data()), 1);
    EXPECT_EQ(lambda, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(std::fabs(U[0]), 1.0);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(U[i], 0.0) << "rejected residual " << i;
    for (int i = 6; i < 9; ++i) EXPECT_EQ(U[i], 7.0) << "untouched " << i;
}

TEST(Grameig, NoColumnsAskedTouchesNothing)
{
    const Matrix A = {1, 2, 3, 4};
    for (const std::ptrdiff_t r : {0, -3}) {
        Matrix U(4, 7.0);
        std::vector<double> lambda(2, 7.0);
        EXPECT_EQ(columns_of(2, 2, A.data(), r, U.data(), lambda.data()), 0);
        EXPECT_EQ(U, Matrix(4, 7.0));
        EXPECT_EQ(lambda, std::vector<double>(2, 7.0));
    }
}

struct RandomCase {
    std::ptrdiff_t m, n, r;
    unsigned seed;
};

void PrintTo(const RandomCase& c, std::ostream* os)
{
    *os << c.m << "x" << c.n << " r=" << c.r << " seed=" << c.seed;
}

class GrameigRandom : public ::testing::TestWithParam<RandomCase> {};

// After every step c: orthonormal U, ascending lambda, and U·diag(lambda)·U' equal to the outer
// products of the c accepted normalised columns.
TEST_P(GrameigRandom, KeepsItsInvariantsAfterEveryStep)
{
    const RandomCase& c = GetParam();
    const Matrix A = random_matrix(c.m, c.n, c.seed);
    const Matrix G = gram(A, c.m, c.n);
    const double tol = 64 * eps * static_cast<double>(c.n) * max_abs(G);
    for (std::ptrdiff_t steps = 1; steps <= c.r; ++steps) {
        Matrix U(static_cast<std::size_t>(c.n * steps));
        std::vector<double> lambda(static_cast<std::size_t>(steps));
        ASSERT_EQ(columns_of(c.m, c.n, A.data(), steps, U.data(), lambda.data()), steps);
        EXPECT_TRUE(std::is_sorted(lambda.begin(), lambda.end())) << steps;

        Matrix gramU(static_cast<std::size_t>(steps * steps));
        for (std::ptrdiff_t a = 0; a < steps; ++a)
            for (std::ptrdiff_t b = 0; b < steps; ++b) {
                double s = 0;
                for (std::ptrdiff_t i = 0; i < c.n; ++i) s += U[i + a * c.n] * U[i + b * c.n];
                gramU[a + b * steps] = s - (a == b ? 1.0 : 0.0);
            }
        EXPECT_LE(max_abs(gramU), 64 * eps * static_cast<double>(c.n)) << steps;

        const Matrix expected = cholesky_approximation(G, c.n, steps);
        EXPECT_LE(max_abs_difference(reconstruction(U, lambda, c.n, steps), expected), tol) << steps;
    }
}

// With as many columns as the rank of A the approximation is G itself, so lambda holds G's
// largest eigenvalues.
TEST_P(GrameigRandom, MatchesTheTopEigenvaluesWhenExact)
{
    const RandomCase& c = GetParam();
    const std::ptrdiff_t rank = std::min(c.m, c.n);
    const Matrix A = random_matrix(c.m, c.n, c.seed);
    const Matrix G = gram(A, c.m, c.n);
    Matrix U(static_cast<std::size_t>(c.n * rank));
    std::vector<double> lambda(static_cast<std::size_t>(rank));
    ASSERT_EQ(columns_of(c.m, c.n, A.data(), rank, U.data(), lambda.data()), rank);
    const std::vector<double> all = eigenvalues(G, c.n);
    const double tol = 64 * eps * static_cast<double>(c.n) * all.back();
    for (std::ptrdiff_t j = 0; j < rank; ++j)
        EXPECT_NEAR(lambda[j], all[c.n - rank + j], tol) << j;
    EXPECT_LE(max_abs_difference(reconstruction(U, lambda, c.n, rank), G), tol);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GrameigRandom,
                         ::testing::Values(RandomCase{40, 15, 6, 1}, RandomCase{9, 20, 9, 2},
                                           RandomCase{30, 12, 12, 3}, RandomCase{64, 33, 10, 4}));

// A = H1·diag(sigma)·H2 (m x n, m >= n) with Householder reflections H1, H2 built from random
// vectors: the eigenvalues of G = A'A are sigma squared, whatever the rounding of A.
Matrix with_singular_values(std::ptrdiff_t m, const std::vector<double>& sigma, unsigned seed)
{
    const auto n = static_cast<std::ptrdiff_t>(sigma.size());
    const auto reflect_rows = [](Matrix& X, std::ptrdiff_t rows, std::ptrdiff_t cols, const Matrix& v) {
        double vv = 0;
        for (const double x : v) vv += x * x;
        for (std::ptrdiff_t j = 0; j < cols; ++j) {
            double dot = 0;
            for (std::ptrdiff_t i = 0; i < rows; ++i) dot += v[i] * X[i + j * rows];
            for (std::ptrdiff_t i = 0; i < rows; ++i) X[i + j * rows] -= 2 * dot / vv * v[i];
        }
    };
    Matrix A(static_cast<std::size_t>(m * n), 0.0);
    for (std::ptrdiff_t j = 0; j < n; ++j) A[j + j * m] = sigma[j];
    reflect_rows(A, m, n, random_matrix(m, 1, seed));
    // A·H2 = (H2·A')' for the symmetric H2.
    Matrix At(static_cast<std::size_t>(n * m));
    for (std::ptrdiff_t i = 0; i < m; ++i)
        for (std::ptrdiff_t j = 0; j < n; ++j) At[j + i * n] = A[i + j * m];
    reflect_rows(At, n, m, random_matrix(n, 1, seed + 1));
    for (std::ptrdiff_t i = 0; i < m; ++i)
        for (std::ptrdiff_t j = 0; j < n; ++j) A[i + j * m] = At[j + i * n];
    return A;
}

std::vector<double> geometric(std::ptrdiff_t n, double first, double ratio)
{
    std::vector<double> values(static_cast<std::size_t>(n));
    for (std::ptrdiff_t j = 0; j < n; ++j) values[j] = first * std::pow(ratio, static_cast<double>(j));
    return values;
}

struct RankCase {
    std::string name;
    std::ptrdiff_t m, n;
    Matrix A;
    std::vector<std::ptrdiff_t> r;  // the columns asked for, each a run
    std::ptrdiff_t k;               // the columns expected back, or -1 where only bounded by r
};

void PrintTo(const RankCase& c, std::ostream* os) { *os << c.name; }

// A Gaussian kernel exp(-(x_i - y_j)^2 / 0.02) on [0, 1], whose spectrum falls through the
// rounding level within a few dozen columns.
Matrix gaussian_kernel(std::ptrdiff_t m, std::ptrdiff_t n)
{
    Matrix A(static_cast<std::size_t>(m * n));
    for (std::ptrdiff_t j = 0; j < n; ++j)
        for (std::ptrdiff_t i = 0; i < m; ++i) {
            const double d = static_cast<double>(i) / (m - 1) - static_cast<double>(j) / (n - 1);
            A[i + j * m] = 100 * std::exp(-d * d / 0.02);
        }
    return A;
}

class GrameigRank : public ::testing::TestWithParam<RankCase> {};

// Asked for more columns than the numerical rank of G, the process ends there rather than divide
// rounding noise by its root: the count is the rank, no eigenvalue is negative beyond rounding,
// the largest is G's, and the approximation is G up to rounding. Where the spectrum stays above
// the rounding level, every column asked for comes back.
TEST_P(GrameigRank, StopsAtTheNumericalRank)
{
    const RankCase& c = GetParam();
    const Matrix G = gram(c.A, c.m, c.n);
    const std::vector<double> all = eigenvalues(G, c.n);
    const double tol = 64 * eps * static_cast<double>(c.n) * all.back();
    for (const std::ptrdiff_t r : c.r) {
        SCOPED_TRACE(::testing::Message() << "r = " << r);
        Matrix U(static_cast<std::size_t>(c.n * r));
        std::vector<double> lambda(static_cast<std::size_t>(r));
        const std::ptrdiff_t k = columns_of(c.m, c.n, c.A.data(), r, U.data(), lambda.data());
        if (c.k >= 0) {
            EXPECT_EQ(k, std::min(c.k, r));
        } else {
            EXPECT_GT(k, 0);
            EXPECT_LT(k, r);
        }
        ASSERT_GT(k, 0);
        EXPECT_NEAR(lambda[k - 1], all.back(), tol);
        EXPECT_GE(lambda[0], -tol);
        if (k >= c.k) {
            EXPECT_LE(max_abs_difference(reconstruction(U, lambda, c.n, k), G), tol);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrameigRank,
    ::testing::Values(
        RankCase{"Rank3Of100", 200, 100,
                 product(random_matrix(200, 3, 5), 200, 3, random_matrix(3, 100, 6), 100),
                 {3, 20, 50, 100}, 3},
        RankCase{"Rank12Of300", 80, 300,
                 product(random_matrix(80, 12, 7), 80, 12, random_matrix(12, 300, 8), 300),
                 {20, 300}, 12},
        RankCase{"GaussianKernel", 300, 150, gaussian_kernel(300, 150), {150}, -1},
        // Singular values down to 1e-6 of the largest, and 0.9^k: above the rounding level.
        RankCase{"SingularValuesDownTo1e-6", 15, 10,
                 with_singular_values(15, geometric(10, 1.0, std::pow(1e-6, 1.0 / 9)), 9), {10}, 10},
        RankCase{"SingularValuesFallingBy0.9", 200, 100,
                 with_singular_values(200, geometric(100, 0.9, 0.9), 11), {100}, 100}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

TEST(Grameig, FortranEntryAgreesBitForBit)
{
    const std::ptrdiff_t m = 25, n = 14, r = 7;
    const Matrix A = random_matrix(m, n, 8);
    Matrix U1(n * r), U2(n * r);
    std::vector<double> l1(r), l2(r);
    const std::ptrdiff_t k1 = columns_of(m, n, A.data(), r, U1.data(), l1.data());
    const blas::blas_int fm = m, fn = n, fr = r;
    blas::blas_int k2 = -2;
    dgrameig_(&fm, &fn, A.data(), &fr, U2.data(), l2.data(), &k2);
    EXPECT_EQ(k2, k1);
    EXPECT_TRUE(same_bits(U1, U2));
    EXPECT_TRUE(same_bits(l1, l2));
}

// Sizes the BLAS integer cannot carry are refused before anything is allocated or written.
// The LAPACK calls of every step run on a BLAS held to one thread, and the BLAS gets its count
// back when the call ends, the user's interrupt included.
TEST(Grameig, HoldsTheBlasToOneThreadUntilTheCallEnds)
{
    const test::OpenBlasThreads blas = test::openblas_threads();
    if (!blas.present()) GTEST_SKIP() << "the linked BLAS does not let a program set its threads";
    const int before = blas.get();
    blas.set(3);
    const std::ptrdiff_t m = 300, n = 120, r = 6;
    const Matrix A = random_matrix(m, n, 4);
    Matrix U(static_cast<std::size_t>(n * r));
    std::vector<double> lambda(static_cast<std::size_t>(r));
    struct Interrupt {};
    for (const std::size_t stop_at : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE(stop_at == 0 ? "whole call" : "interrupted");
        std::vector<int> seen;
        const InterruptPoll poll = [&] {
            seen.push_back(blas.get());
            if (seen.size() == stop_at) throw Interrupt{};
        };
        std::ptrdiff_t k = 0;
        try {
            EXPECT_TRUE(dgrameig(m, n, A.data(), r, U.data(), lambda.data(), k, Threads{2},
                                 [](const std::string&) {}, poll));
            EXPECT_EQ(stop_at, 0u);
        } catch (const Interrupt&) {
            EXPECT_EQ(seen.size(), stop_at);
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen, std::vector<int>(seen.size(), 1));
        EXPECT_EQ(blas.get(), 3);
    }
    blas.set(before);
}

TEST(Grameig, SizesBeyondTheBlasIntegerAreRefused)
{
    constexpr auto most = std::numeric_limits<blas::blas_int>::max();
    double U = 7.0, lambda = 7.0;
    // The work length 3r overflows although n fits.
    const blas::blas_int m = 0, n = most, r = most / 3 + 1;
    blas::blas_int k = 0;
    dgrameig_(&m, &n, nullptr, &r, &U, &lambda, &k);
    EXPECT_EQ(k, -1);
    // And n itself, where host sizes are wider than the BLAS integer.
    if (std::numeric_limits<std::ptrdiff_t>::max() > most) {
        EXPECT_EQ(columns_of(0, std::ptrdiff_t{most} + 1, nullptr, 1, &U, &lambda), -1);
    }
    EXPECT_EQ(U, 7.0);
    EXPECT_EQ(lambda, 7.0);
}

}  // namespace
}  // namespace ttmex
