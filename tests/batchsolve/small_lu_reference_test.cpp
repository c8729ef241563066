// The module's own LU against the reference LAPACK and BLAS, which this test alone links: the
// same factors, pivots, solutions and singular systems, bit for bit, for every order the kernel
// serves and a few beyond, on matrices chosen for their pivots, conditions and special values,
// and for every number of threads.
#include "small_lu.hpp"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blas_lapack.hpp"
#include "captured.hpp"

// The reference's solve from its factors, which the module no longer calls: test-only, here.
extern "C" {
void TTMEX_FORTRAN(dgetrs)(const char* trans, const ttmex::blas::blas_int* n, const ttmex::blas::blas_int* nrhs,
                           const double* a, const ttmex::blas::blas_int* lda, const ttmex::blas::blas_int* ipiv,
                           double* b, const ttmex::blas::blas_int* ldb, ttmex::blas::blas_int* info,
                           std::size_t trans_len);
void TTMEX_FORTRAN(zgetrs)(const char* trans, const ttmex::blas::blas_int* n, const ttmex::blas::blas_int* nrhs,
                           const double* a, const ttmex::blas::blas_int* lda, const ttmex::blas::blas_int* ipiv,
                           double* b, const ttmex::blas::blas_int* ldb, ttmex::blas::blas_int* info,
                           std::size_t trans_len);
}

namespace ttmex {
namespace {

using testing::Captured;

// dgetrs and zgetrs with trans 'N', interleaved complex numbers for the latter.
void reference_getrs(bool complex, blas::blas_int n, blas::blas_int nrhs, const double* a, blas::blas_int lda,
                     const blas::blas_int* ipiv, double* b, blas::blas_int ldb)
{
    const char trans = 'N';
    blas::blas_int info = 0;
    if (complex)
        TTMEX_FORTRAN(zgetrs)(&trans, &n, &nrhs, a, &lda, ipiv, b, &ldb, &info, 1);
    else
        TTMEX_FORTRAN(dgetrs)(&trans, &n, &nrhs, a, &lda, ipiv, b, &ldb, &info, 1);
}
using Values = std::vector<double>;

// The library file that provides a routine to this program, as the dynamic linker bound it.
std::filesystem::path library_of(const char* symbol)
{
    void* address = ::dlsym(RTLD_DEFAULT, symbol);
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return std::filesystem::canonical(info.dli_fname);
}

// Everything below compares with the reference only if the reference is what runs: the system's
// alternatives may lead liblapack.so.3 and libblas.so.3 to another implementation.
TEST(SmallLuReference, TheReferenceLibrariesAreTheOnesCalled)
{
    const auto lapack = std::filesystem::canonical(TTMEX_REFERENCE_LAPACK);
    const auto blas = std::filesystem::canonical(TTMEX_REFERENCE_BLAS);
    for (const char* routine : {"dgetrf_", "dgetrs_", "zgetrf_", "zgetrs_", "dgetrf2_", "zgetrf2_"})
        EXPECT_EQ(library_of(routine), lapack) << routine;
    for (const char* routine : {"dgemm_", "dtrsm_", "idamax_", "zgemm_", "ztrsm_", "izamax_"})
        EXPECT_EQ(library_of(routine), blas) << routine;
}

// Every instruction set the kernel is built for; each test runs those this processor has.
constexpr LaneSet lane_sets[] = {LaneSet::baseline, LaneSet::avx2, LaneSet::avx512};

const char* lane_set_name(LaneSet set)
{
    return set == LaneSet::avx512 ? "AVX-512" : set == LaneSet::avx2 ? "AVX2" : "baseline";
}

// Equal bits, or both NaN: the sign and payload of a NaN depend on the order in which the
// compiler hands a product its operands, which neither program fixes.
bool same_value(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

::testing::AssertionResult same_values(const Values& got, const Values& want)
{
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t k = 0; k < got.size(); ++k)
        if (!same_value(got[k], want[k]))
            return ::testing::AssertionFailure()
                   << "value " << k << ": " << std::hexfloat << got[k] << " instead of " << want[k];
    return ::testing::AssertionSuccess();
}

// A kind of matrix: the real or imaginary part of entry (i, j) of an n x n matrix, drawn from the
// generator where it is random.
using Entry = std::function<double(std::size_t i, std::size_t j, std::size_t n, bool imaginary,
                                   std::mt19937& gen)>;
struct Kind {
    const char* name;
    Entry entry;
};

double normal(std::mt19937& gen) { return std::normal_distribution<double>()(gen); }
bool one_in(std::mt19937& gen, int count) { return std::uniform_int_distribution<int>(1, count)(gen) == 1; }

const Kind kinds[] = {
    {"random", [](auto, auto, auto, auto, auto& gen) { return normal(gen); }},
    // Columns scaled down to 2^-40: condition numbers up to about 10^12.
    {"graded", [](auto, auto j, auto n, auto, auto& gen) { return std::ldexp(normal(gen), -int(40 * j / n)); }},
    // Small integers: many entries of equal magnitude, where the first largest must win.
    {"ties", [](auto, auto, auto, auto, auto& gen) { return double(std::uniform_int_distribution<int>(-2, 2)(gen)); }},
    // Dominant diagonal: no interchange at all.
    {"pivoted", [](auto i, auto j, auto n, auto, auto& gen) { return normal(gen) + (i == j ? 4.0 * n : 0.0); }},
    // Dominant anti-diagonal: an interchange at every step.
    {"reversed", [](auto i, auto j, auto n, auto, auto& gen) { return normal(gen) + (i + j + 1 == n ? 4.0 * n : 0.0); }},
    // A zero column half-way: an exactly zero pivot there, the factorisation going on past it.
    {"zero pivot mid-way", [](auto, auto j, auto n, auto, auto& gen) { return j == n / 2 ? 0.0 : normal(gen); }},
    // A zero row: singular, its zero pivot last.
    {"zero row", [](auto i, auto, auto n, auto, auto& gen) { return i == n / 3 ? 0.0 : normal(gen); }},
    // Zeros of both signs: the triangular solves skip zeros, the product update does not.
    {"signed zeros", [](auto, auto, auto, auto, auto& gen) {
         const int pick = std::uniform_int_distribution<int>(0, 4)(gen);
         return pick == 0 ? 0.0 : pick == 1 ? -0.0 : normal(gen);
     }},
    {"infinities and NaNs", [](auto, auto, auto, auto, auto& gen) {
         if (!one_in(gen, 12)) return normal(gen);
         constexpr double inf = std::numeric_limits<double>::infinity();
         const int pick = std::uniform_int_distribution<int>(0, 2)(gen);
         return pick == 0 ? inf : pick == 1 ? -inf : std::numeric_limits<double>::quiet_NaN();
     }},
    // Subnormal numbers: pivots too small for their reciprocal, which are divided by instead.
    {"tiny", [](auto, auto, auto, auto, auto& gen) { return 1e-310 * normal(gen); }},
    // Unit pivots above zeros of both signs: a reciprocal of exactly one, which zscal does not
    // multiply by.
    {"unit pivots", [](auto i, auto j, auto, auto imaginary, auto& gen) {
         if (i == j) return imaginary ? 0.0 : 1.0;
         if (i < j) return normal(gen);
         return one_in(gen, 2) ? -0.0 : 0.0;
     }},
};

const Kind& kind_named(const std::string& name)
{
    for (const Kind& kind : kinds)
        if (kind.name == name) return kind;
    throw std::invalid_argument(name);
}

// The m x cols matrix of the kind, real parts and, for a complex matrix, imaginary parts drawn
// alike, stored as the routines take them: (real, imaginary) pairs for a complex matrix.
Values make(const Kind& kind, std::size_t m, std::size_t cols, bool complex, std::mt19937& gen)
{
    Values out;
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < m; ++i) {
            out.push_back(kind.entry(i, j, m, false, gen));
            if (complex) out.push_back(kind.entry(i, j, m, true, gen));
        }
    return out;
}

// The reference's factors, pivots (from 0) and status, and its solutions of b.
struct Reference {
    Values factors, solutions;
    std::vector<std::size_t> pivots;
    bool regular;
};

Reference reference_solve(std::size_t n, std::size_t nrhs, bool complex, const Values& a,
                          const Values& b)
{
    Reference out{a, b, {}, true};
    const auto order = static_cast<blas::blas_int>(n);
    const blas::blas_int ld = std::max<blas::blas_int>(order, 1);
    std::vector<blas::blas_int> pivots(n);
    const blas::blas_int info =
        complex ? blas::zgetrf(order, order, out.factors.data(), ld, pivots.data())
                : blas::dgetrf(order, order, out.factors.data(), ld, pivots.data());
    reference_getrs(complex, order, static_cast<blas::blas_int>(nrhs), out.factors.data(), ld, pivots.data(),
                    out.solutions.data(), ld);
    out.regular = info == 0;
    for (const blas::blas_int p : pivots) out.pivots.push_back(static_cast<std::size_t>(p - 1));
    return out;
}

// Three right-hand sides: random, zeros of both signs among random values, and a unit vector.
Values right_hand_sides(std::size_t n, bool complex, std::mt19937& gen)
{
    Values b = make(kind_named("random"), n, 1, complex, gen);
    const Values mixed = make(kind_named("signed zeros"), n, 1, complex, gen);
    b.insert(b.end(), mixed.begin(), mixed.end());
    Values unit((complex ? 2 : 1) * n, 0.0);
    if (n > 0) unit[(complex ? 2 : 1) * (n - 1)] = 1.0;
    b.insert(b.end(), unit.begin(), unit.end());
    return b;
}

// Every order the kernel serves, real and complex, and a few beyond (below the reference's block
// size, 64, where dgetrf runs the recursive dgetrf2 alone).
std::vector<std::size_t> orders()
{
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n <= largest_small_order + 1; ++n) out.push_back(n);
    for (const std::size_t n : {40u, 48u, 63u}) out.push_back(n);
    return out;
}

TEST(SmallLuReference, FactorsAndSolutionsAreTheReferenceBits)
{
    std::mt19937 gen(17);
    constexpr std::size_t nrhs = 3;
    for (const bool complex : {false, true})
        for (const Kind& kind : kinds)
            for (const std::size_t n : orders()) {
                SCOPED_TRACE(::testing::Message() << (complex ? "complex " : "real ") << kind.name
                                                  << ", order " << n);
                const Values a = make(kind, n, n, complex, gen);
                const Values b = right_hand_sides(n, complex, gen);
                const Reference want = reference_solve(n, nrhs, complex, a, b);

                Values factors = a, solutions = b;
                std::vector<std::size_t> pivots(n);
                const std::size_t ld = std::max<std::size_t>(n, 1);
                bool regular = false;
                if (complex) {
                    regular = lu_factor<Complex>(n, factors.data(), ld, pivots.data());
                    lu_solve<Complex>(n, nrhs, factors.data(), ld, pivots.data(), solutions.data(), ld);
                } else {
                    regular = lu_factor<double>(n, factors.data(), ld, pivots.data());
                    lu_solve<double>(n, nrhs, factors.data(), ld, pivots.data(), solutions.data(), ld);
                }
                EXPECT_EQ(regular, want.regular);
                EXPECT_EQ(pivots, want.pivots);
                EXPECT_TRUE(same_values(factors, want.factors));
                EXPECT_TRUE(same_values(solutions, want.solutions));
            }
}

// A batch whose systems run through every kind in turn, singular ones among them, solved as
// the 'lu' path does it, in split real and imaginary parts; X as the reference gives it, column
// by column, zero for a singular system, and the lines reporting those.
struct Batch {
    std::size_t n, count;
    bool complex_a, complex_f;
    Values a_re, a_im, f_re, f_im, want_re, want_im;
    std::vector<std::string> want_lines;

    Batch(std::size_t order, std::size_t systems, bool ca, bool cf, const Kind* only)
        : n(order), count(systems), complex_a(ca), complex_f(cf)
    {
        std::mt19937 gen(static_cast<unsigned>(order * 1000 + systems));
        const bool complex = ca || cf;
        for (std::size_t i = 0; i < count; ++i) {
            const Kind& kind = only != nullptr ? *only : kinds[i % std::size(kinds)];
            const Values a = make(kind, n, n, complex, gen);
            Values f = make(kind_named(i % 2 == 0 ? "random" : "signed zeros"), n, 1, complex, gen);
            // A real input's imaginary part is zero.
            for (std::size_t k = 0; k < n * n; ++k) {
                a_re.push_back(a[complex ? 2 * k : k]);
                if (ca) a_im.push_back(a[2 * k + 1]);
            }
            for (std::size_t k = 0; k < n; ++k) {
                f_re.push_back(f[complex ? 2 * k : k]);
                if (cf) f_im.push_back(f[2 * k + 1]);
            }
            Values system = a;
            for (std::size_t k = 0; complex && k < n * n; ++k)
                if (!ca) system[2 * k + 1] = 0.0;
            for (std::size_t k = 0; complex && k < n; ++k)
                if (!cf) f[2 * k + 1] = 0.0;
            const Reference r = reference_solve(n, 1, complex, system, f);
            if (!r.regular) want_lines.push_back("LU found system " + std::to_string(i) + " singular\n");
            for (std::size_t k = 0; k < n; ++k) {
                want_re.push_back(r.regular ? r.solutions[complex ? 2 * k : k] : 0.0);
                if (complex) want_im.push_back(r.regular ? r.solutions[2 * k + 1] : 0.0);
            }
        }
    }
};

// Enough systems that every thread count up to 4 gets its share, and, at order 32, more than
// one round on one thread: the reports come in system order across rounds, also where every
// system is singular; on every instruction set alike.
TEST(SmallLuReference, EveryThreadCountGivesTheReferenceBits)
{
    struct Case {
        std::size_t n, count;
        bool complex_a, complex_f;
        const Kind* only;  // the kind of every system; null: every kind in turn
    };
    const Kind* singular = &kind_named("zero row");
    const Case cases[] = {
        {1, 9, false, false, nullptr},    {4, 20003, false, false, nullptr},
        {4, 20003, true, false, nullptr}, {16, 1001, true, true, nullptr},
        {24, 303, false, true, nullptr},  {32, 2002, false, false, nullptr},
        {32, 2002, true, false, singular}, {3, 2, true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "order " << c.n << ", " << c.count << " systems, A "
                                          << (c.complex_a ? "complex" : "real") << ", F "
                                          << (c.complex_f ? "complex" : "real")
                                          << (c.only ? ", all singular" : ""));
        const Batch batch(c.n, c.count, c.complex_a, c.complex_f, c.only);
        EXPECT_FALSE(batch.want_lines.empty() && c.count > std::size(kinds));
        if (c.only != nullptr) {
            EXPECT_EQ(batch.want_lines.size(), c.count);
        }
        // Every instruction set the kernel is built for, where this processor has it.
        for (const LaneSet set : lane_sets)
        for (const std::size_t threads : {1u, 2u, 3u, 4u}) {
            if (!lane_set_available(set)) continue;
            SCOPED_TRACE(::testing::Message() << threads << " threads, "
                                              << lane_set_name(set));
            const bool complex = c.complex_a || c.complex_f;
            Values x_re(c.n * c.count, 42.0), x_im(complex ? c.n * c.count : 0, 42.0);
            const BatchSystems buffers{
                .n = c.n,
                .count = c.count,
                .a = {batch.a_re.data(), c.complex_a ? batch.a_im.data() : nullptr, c.n * c.n * c.count},
                .f = {batch.f_re.data(), c.complex_f ? batch.f_im.data() : nullptr, c.n * c.count},
                .x = {x_re.data(), complex ? x_im.data() : nullptr, c.n * c.count},
            };
            Captured out;
            small_lu_batchsolve(buffers, Threads{threads}, out.sink(), no_interrupt, {}, set);
            EXPECT_EQ(out.lines, batch.want_lines);
            EXPECT_TRUE(same_values(x_re, batch.want_re));
            EXPECT_TRUE(same_values(x_im, batch.want_im));
        }
    }
}


// Systems with many right-hand sides, row by row as Python passes them (complex parts side by
// side) and column by column as Octave does, on every instruction set: up to the crossover
// through the own LU's panels, above it gathered for the linked LAPACK (gather_matrix), which in
// this test is the reference, and solved from its factors (solve_factored).
// Every right-hand side, zeros of both signs, infinities and NaNs among them, gets the bits the
// reference gives it as the only one of its system, also in a panel's last, narrower columns.
TEST(SmallLuReference, ManyRightHandSidesEachGetTheBitsTheyHaveAlone)
{
    struct Case {
        std::size_t n, rhs;
    };
    const Case cases[] = {{3, 37}, {16, 4}, {32, 23}, {33, 3}, {48, 1}, {40, 37}, {63, 9}, {100, 17}};
    // No interchanges, and a right-hand side of negative zeros met by the lower triangle's
    // entries, where a zero that is not skipped turns -0 into +0.
    const Kind bidiagonal{"bidiagonal", [](auto i, auto j, auto, auto imaginary, auto&) {
                              return imaginary ? 0.0 : i == j ? 1.0 : i == j + 1 ? 0.5 : 0.0;
                          }};
    const Kind negative_zeros{"negative zeros", [](auto, auto, auto, auto, auto&) { return -0.0; }};
    // An infinite pivot half-way, above it -1 in its column: a right-hand side of negative zeros
    // and a one in that row gets a zero quotient there that is still subtracted from the rows
    // above, turning their -0 into +0.
    const Kind infinite_pivot{"infinite pivot", [](auto i, auto j, auto n, auto imaginary, auto&) {
                                  constexpr double inf = std::numeric_limits<double>::infinity();
                                  if (imaginary) return 0.0;
                                  if (j == n / 2) return i == j ? inf : i < j ? -1.0 : 0.0;
                                  return i == j ? 1.0 : 0.0;
                              }};
    const Kind one_in_zeros{"a one in negative zeros", [](auto i, auto, auto n, auto imaginary, auto&) {
                                return i == n / 2 && !imaginary ? 1.0 : -0.0;
                            }};
    const Kind columns[] = {negative_zeros, one_in_zeros, kind_named("random"), kind_named("signed zeros"),
                            kind_named("infinities and NaNs")};
    std::mt19937 gen(29);
    for (const Case& c : cases)
        for (const bool complex : {false, true})
            for (const int layout : {0, 1, 2})  // column by column, row by row, row by row with parts interleaved
                for (const Kind& kind : {kind_named("random"), kind_named("reversed"), kind_named("zero row"),
                                         kind_named("infinities and NaNs"), bidiagonal, infinite_pivot}) {
                    const bool rows = layout > 0, together = layout == 2;
                    if (together && !complex) continue;  // a real array is dense either way
                    const std::size_t n = c.n, rhs = c.rhs, w = complex ? 2 : 1;
                    SCOPED_TRACE(::testing::Message() << "order " << n << ", " << rhs << " right-hand sides, "
                                                      << (complex ? "complex " : "real ") << kind.name
                                                      << (rows ? ", row by row" : "")
                                                      << (together ? ", parts interleaved" : ""));
                    const Values a = make(kind, n, n, complex, gen);
                    Values f;  // column j, parts interleaved, at f[j * n * w]
                    for (std::size_t j = 0; j < rhs; ++j) {
                        const Values column = make(columns[j % std::size(columns)], n, 1, complex, gen);
                        f.insert(f.end(), column.begin(), column.end());
                    }
                    Values want;
                    bool regular = true;
                    for (std::size_t j = 0; j < rhs; ++j) {
                        const Values column(f.begin() + j * n * w, f.begin() + (j + 1) * n * w);
                        const Reference r = reference_solve(n, 1, complex, a, column);
                        regular = r.regular;
                        for (std::size_t k = 0; k < n * w; ++k) want.push_back(r.regular ? r.solutions[k] : 0.0);
                    }
                    // The caller's arrays: parts apart, each column by column or row by row.
                    const auto part = [&](const Values& v, std::size_t cols, std::size_t which) {
                        Values out(n * cols);
                        for (std::size_t i = 0; i < n; ++i)
                            for (std::size_t j = 0; j < cols; ++j)
                                out[rows ? i * cols + j : i + j * n] = v[(i + j * n) * w + which];
                        return out;
                    };
                    const Values a_re = part(a, n, 0), a_im = complex ? part(a, n, 1) : Values{};
                    const Values f_re = part(f, rhs, 0), f_im = complex ? part(f, rhs, 1) : Values{};
                    // Or the two parts of each element side by side, as NumPy holds complex numbers.
                    const auto pairs = [](const Values& re, const Values& im) {
                        Values out;
                        for (std::size_t k = 0; k < re.size(); ++k) out.insert(out.end(), {re[k], im[k]});
                        return out;
                    };
                    const Values a_pairs = together ? pairs(a_re, a_im) : Values{};
                    const Values f_pairs = together ? pairs(f_re, f_im) : Values{};
                    for (const LaneSet set : lane_sets) {
                        if (!lane_set_available(set)) continue;
                        SCOPED_TRACE(lane_set_name(set));
                        Values x_re(n * rhs, 42.0), x_im(complex ? n * rhs : 0, 42.0), x_pairs(2 * n * rhs, 42.0);
                        BatchSystems batch{
                            .n = n,
                            .count = 1,
                            .a = {a_re.data(), complex ? a_im.data() : nullptr, n * n},
                            .f = {f_re.data(), complex ? f_im.data() : nullptr, n * rhs},
                            .x = {x_re.data(), complex ? x_im.data() : nullptr, n * rhs},
                            .rhs = rhs,
                            .a_rows = rows,
                            .rhs_rows = rows,
                        };
                        if (together) {
                            batch.a = interleaved(a_pairs.data(), n * n, true);
                            batch.f = interleaved(f_pairs.data(), n * rhs, true);
                            batch.x = interleaved(x_pairs.data(), n * rhs, true);
                        }
                        Captured out;
                        if (n <= largest_small_order) {
                            small_lu_batchsolve(batch, Threads{1}, out.sink(), no_interrupt, {}, set);
                            EXPECT_EQ(out.lines.size(), regular ? 0u : 1u);
                        } else {
                            // The matrix as the linked LAPACK takes it, then its factors.
                            Values factors(a.size(), 42.0);
                            gather_matrix(batch, 0, factors.data(), set);
                            EXPECT_TRUE(same_values(factors, a));
                            std::vector<blas::blas_int> pivots(n);
                            const auto order = static_cast<blas::blas_int>(n);
                            const blas::blas_int info =
                                complex ? blas::zgetrf(order, order, factors.data(), order, pivots.data())
                                        : blas::dgetrf(order, order, factors.data(), order, pivots.data());
                            EXPECT_EQ(info == 0, regular);
                            SubstitutionWork work;
                            solve_factored(batch, 0, factors.data(), n, pivots.data(), info == 0, work, set);
                        }
                        Values got;
                        for (std::size_t j = 0; j < rhs; ++j)
                            for (std::size_t i = 0; i < n; ++i) {
                                const std::size_t at = rows ? i * rhs + j : i + j * n;
                                got.push_back(together ? x_pairs[2 * at] : x_re[at]);
                                if (complex) got.push_back(together ? x_pairs[2 * at + 1] : x_im[at]);
                            }
                        EXPECT_TRUE(same_values(got, want));
                    }
                }
}
}  // namespace
}  // namespace ttmex
