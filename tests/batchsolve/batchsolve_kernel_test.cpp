#include "batchsolve_kernel.hpp"
#include "blas_threads.hpp"
#include "small_lu.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "captured.hpp"
#include "openblas_threads.hpp"
#include "same_bits.hpp"
#include "test_lapack.hpp"

namespace ttmex {
namespace {

using cplx = std::complex<double>;
using Values = std::vector<double>;

constexpr double eps = std::numeric_limits<double>::epsilon();
constexpr double untouched = 42.0;  // what X holds before the batch runs

using testing::Captured;
using testing::same_bits;

// A batch of K systems of order n with its own storage; imaginary parts only where asked for.
struct Problem {
    std::size_t n, count;
    bool complex_a, complex_f;
    Values a_re, a_im, f_re, f_im, x_re, x_im, m_re, m_im, r_re, r_im;

    Problem(std::size_t order, std::size_t systems, bool ca, bool cf, unsigned seed = 1)
        : n(order), count(systems), complex_a(ca), complex_f(cf)
    {
        std::mt19937 gen(seed);
        std::normal_distribution<double> normal;
        auto fill = [&](Values& v, std::size_t size) {
            v.resize(size);
            for (double& x : v) x = normal(gen);
        };
        fill(a_re, n * n * count);
        // A dominant diagonal keeps every system well conditioned.
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t j = 0; j < n; ++j) a_re[i * n * n + j * n + j] += 2.0 * n;
        fill(f_re, n * count);
        if (complex_a) fill(a_im, n * n * count);
        if (complex_f) fill(f_im, n * count);
        x_re.assign(n * count, untouched);
        if (is_complex()) x_im.assign(n * count, untouched);
        m_re.assign(n * n, 0.0);
        r_re.assign(n, 0.0);
        if (is_complex()) {
            m_im.assign(n * n, untouched);  // anything but zero, to see it cleared
            r_im.assign(n, untouched);
        }
    }

    bool is_complex() const { return complex_a || complex_f; }

    static double* data_or_null(Values& v) { return v.empty() ? nullptr : v.data(); }

    BatchSystems systems()
    {
        return {.n = n,
                .count = count,
                .a = {data_or_null(a_re), data_or_null(a_im), n * n * count},
                .f = {data_or_null(f_re), data_or_null(f_im), n * count},
                .x = {data_or_null(x_re), data_or_null(x_im), n * count}};
    }

    ScratchSystem scratch()
    {
        return {{data_or_null(m_re), data_or_null(m_im), n * n}, {data_or_null(r_re), data_or_null(r_im), n}};
    }

    cplx a(std::size_t i, std::size_t row, std::size_t col) const
    {
        const std::size_t at = i * n * n + col * n + row;
        return {a_re[at], complex_a ? a_im[at] : 0.0};
    }
    cplx f(std::size_t i, std::size_t row) const
    {
        return {f_re[i * n + row], complex_f ? f_im[i * n + row] : 0.0};
    }
    cplx x(std::size_t i, std::size_t row) const
    {
        return {x_re[i * n + row], is_complex() ? x_im[i * n + row] : 0.0};
    }

    // Checks column i of X against system i by its residual, in the infinity norm.
    void expect_solved(std::size_t i) const
    {
        double residual = 0, a_norm = 0, x_norm = 0, f_norm = 0;
        for (std::size_t row = 0; row < n; ++row) {
            cplx sum = -f(i, row);
            double row_sum = 0;
            for (std::size_t col = 0; col < n; ++col) {
                sum += a(i, row, col) * x(i, col);
                row_sum += std::abs(a(i, row, col));
            }
            residual = std::max(residual, std::abs(sum));
            a_norm = std::max(a_norm, row_sum);
            x_norm = std::max(x_norm, std::abs(x(i, row)));
            f_norm = std::max(f_norm, std::abs(f(i, row)));
        }
        EXPECT_LE(residual, 16.0 * n * eps * (a_norm * x_norm + f_norm)) << "system " << i;
    }

    void expect_untouched(std::size_t i) const
    {
        for (std::size_t row = 0; row < n; ++row) {
            EXPECT_EQ(x_re[i * n + row], untouched) << "system " << i;
            if (is_complex()) {
                EXPECT_EQ(x_im[i * n + row], untouched) << "system " << i;
            }
        }
    }
};

// What one solver step saw in the scratch system.
struct Seen {
    Values m_re, m_im, r_re, r_im;
};

// The stand-in for the host solver: LAPACK's general solve of the system in the scratch system,
// in complex arithmetic (interleaved, as zgesv wants it) when the batch is complex. It records
// what it was given and returns LAPACK's status.
struct LapackStep {
    std::size_t n;
    ScratchSystem scratch;
    std::vector<Seen> seen{};
    Values x_re{}, x_im{};

    int operator()(const SolutionSink& take)
    {
        const bool complex = scratch.matrix.imag != nullptr;
        const DoublesOut m = scratch.matrix, r = scratch.rhs;
        Seen now{{m.real, m.real + n * n}, complex ? Values(m.imag, m.imag + n * n) : Values(),
                 {r.real, r.real + n}, complex ? Values(r.imag, r.imag + n) : Values()};
        seen.push_back(now);

        blas::blas_int order = 0;
        if (!blas::to_blas_int(n, order)) return -2;
        const blas::blas_int ld = std::max<blas::blas_int>(order, 1);
        std::vector<blas::blas_int> pivots(n);
        blas::blas_int info = 0;
        if (!complex) {
            x_re = now.r_re;
            info = blas::dgesv(order, 1, now.m_re.data(), ld, pivots.data(), x_re.data(), ld);
            if (info == 0) take({x_re.data(), nullptr, n});
            return static_cast<int>(info);
        }
        Values a(2 * n * n), b(2 * n);
        for (std::size_t k = 0; k < n * n; ++k) {
            a[2 * k] = now.m_re[k];
            a[2 * k + 1] = now.m_im[k];
        }
        for (std::size_t k = 0; k < n; ++k) {
            b[2 * k] = now.r_re[k];
            b[2 * k + 1] = now.r_im[k];
        }
        info = blas::zgesv(order, 1, a.data(), ld, pivots.data(), b.data(), ld);
        x_re.resize(n);
        x_im.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            x_re[k] = b[2 * k];
            x_im[k] = b[2 * k + 1];
        }
        if (info == 0) take({x_re.data(), x_im.data(), n});
        return static_cast<int>(info);
    }
};

SolverStep step_of(LapackStep& step)
{
    return [&step](const SolutionSink& take) { return step(take); };
}

// The step saw block i of A and column i of F, and zeros as the imaginary part of a real input.
void expect_seen_system(const Problem& p, const Seen& seen, std::size_t i)
{
    for (std::size_t col = 0; col < p.n; ++col)
        for (std::size_t row = 0; row < p.n; ++row) {
            const cplx want = p.a(i, row, col);
            EXPECT_EQ(seen.m_re[col * p.n + row], want.real());
            if (p.is_complex()) {
                EXPECT_EQ(seen.m_im[col * p.n + row], want.imag());
            }
        }
    for (std::size_t row = 0; row < p.n; ++row) {
        EXPECT_EQ(seen.r_re[row], p.f(i, row).real());
        if (p.is_complex()) {
            EXPECT_EQ(seen.r_im[row], p.f(i, row).imag());
        }
    }
}

struct Mix {
    std::size_t n, count;
    bool complex_a, complex_f;
};

TEST(BatchsolveKernel, SolvesEverySystemInOrder)
{
    const Mix mixes[] = {{1, 4, false, false}, {3, 6, false, false}, {17, 3, false, false},
                         {4, 5, true, false},  {4, 5, false, true},  {4, 5, true, true},
                         {9, 2, true, true}};
    for (const Mix& mix : mixes) {
        SCOPED_TRACE(::testing::Message() << "n " << mix.n << " A complex " << mix.complex_a
                                        << " F complex " << mix.complex_f);
        Problem p(mix.n, mix.count, mix.complex_a, mix.complex_f);
        LapackStep step{.n = p.n, .scratch = p.scratch()};
        Captured out;
        batchsolve(p.systems(), p.scratch(), step_of(step), out.sink(), no_interrupt);

        EXPECT_TRUE(out.lines.empty());
        ASSERT_EQ(step.seen.size(), mix.count);
        for (std::size_t i = 0; i < mix.count; ++i) {
            expect_seen_system(p, step.seen[i], i);
            p.expect_solved(i);
        }
    }
}

TEST(BatchsolveKernel, FailedSystemIsReportedAndTheBatchGoesOn)
{
    for (const std::size_t failing : {0u, 2u, 4u}) {
        SCOPED_TRACE(::testing::Message() << "failing system " << failing);
        Problem p(3, 5, true, false);
        LapackStep lapack{.n = p.n, .scratch = p.scratch()};
        std::size_t calls = 0;
        auto failing_step = [&](const SolutionSink& take) {
            return calls++ == failing ? 7 : lapack(take);
        };
        Captured out;
        batchsolve(p.systems(), p.scratch(), failing_step, out.sink(), no_interrupt);

        EXPECT_EQ(calls, 5u);
        ASSERT_EQ(out.lines.size(), 1u);
        EXPECT_EQ(out.lines[0], "mldivide returned with error 7 on system " +
                                    std::to_string(failing) + "\n");
        for (std::size_t i = 0; i < 5; ++i) {
            if (i == failing)
                p.expect_untouched(i);
            else
                p.expect_solved(i);
        }
    }
}

// A step that succeeds without handing over n values: nothing, or one value too few.
TEST(BatchsolveKernel, ShortOrMissingSolutionCountsAsFailed)
{
    for (const bool hand_short : {false, true}) {
        SCOPED_TRACE(hand_short ? "short solution" : "no solution");
        Problem p(4, 3, false, false);
        LapackStep lapack{.n = p.n, .scratch = p.scratch()};
        std::size_t calls = 0;
        Values short_values(3, 1.0);  // exactly what is handed over, so a read past it would show
        auto step = [&](const SolutionSink& take) {
            if (calls++ != 1) return lapack(take);
            if (hand_short) take({short_values.data(), nullptr, short_values.size()});
            return 0;
        };
        Captured out;
        batchsolve(p.systems(), p.scratch(), step, out.sink(), no_interrupt);

        ASSERT_EQ(out.lines.size(), 1u);
        EXPECT_EQ(out.lines[0], "mldivide returned with error -1 on system 1\n");
        p.expect_solved(0);
        p.expect_untouched(1);
        p.expect_solved(2);
    }
}

// The host may answer a complex system with a real solution, and a real one with a complex
// solution: the first gives zeros in X's imaginary part, the second moves its real part only.
TEST(BatchsolveKernel, SolutionComplexityFollowsTheCall)
{
    Problem complex_call(2, 2, true, true);
    const Values real_part = {1.5, -2.5};
    const Values imag_part = {3.0, 4.0};
    auto real_solution = [&](const SolutionSink& take) {
        take({real_part.data(), nullptr, 2});
        return 0;
    };
    Captured out;
    batchsolve(complex_call.systems(), complex_call.scratch(), real_solution, out.sink(), no_interrupt);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(complex_call.x_re, (Values{1.5, -2.5, 1.5, -2.5}));
    EXPECT_EQ(complex_call.x_im, (Values{0, 0, 0, 0}));

    Problem real_call(2, 2, false, false);
    auto complex_solution = [&](const SolutionSink& take) {
        take({real_part.data(), imag_part.data(), 2});
        return 0;
    };
    batchsolve(real_call.systems(), real_call.scratch(), complex_solution, out.sink(), no_interrupt);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(real_call.x_re, (Values{1.5, -2.5, 1.5, -2.5}));
}

// Only the first n values of a longer solution are taken, and a second hand-over is ignored.
TEST(BatchsolveKernel, TakesExactlyNValuesOnce)
{
    Problem p(2, 2, false, false);
    const Values first = {1, 2, 3}, second = {7, 8};
    auto step = [&](const SolutionSink& take) {
        take({first.data(), nullptr, first.size()});
        take({second.data(), nullptr, second.size()});
        return 0;
    };
    Captured out;
    batchsolve(p.systems(), p.scratch(), step, out.sink(), no_interrupt);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(p.x_re, (Values{1, 2, 1, 2}));
}

TEST(BatchsolveKernel, EmptyBatches)
{
    // No systems: the step is never called.
    Problem none(3, 0, true, false);
    std::size_t calls = 0;
    auto count_calls = [&](const SolutionSink& take) {
        ++calls;
        take({nullptr, nullptr, 0});
        return 0;
    };
    Captured out;
    batchsolve(none.systems(), none.scratch(), count_calls, out.sink(), no_interrupt);
    EXPECT_EQ(calls, 0u);
    EXPECT_TRUE(out.lines.empty());

    // Order 0: one call per system on empty buffers (all null here), nothing copied.
    Problem empty(0, 4, true, true);
    batchsolve(empty.systems(), empty.scratch(), count_calls, out.sink(), no_interrupt);
    EXPECT_EQ(calls, 4u);
    EXPECT_TRUE(out.lines.empty());
}

TEST(BatchsolveKernel, BatchSizeMustFitTheHost)
{
    struct Case {
        std::size_t n, count, max_elements;
        bool fits;
        std::size_t elements;
    };
    const std::size_t all = std::numeric_limits<std::size_t>::max();
    const Case cases[] = {
        {3, 4, all, true, 36},
        {0, 5, 0, true, 0},
        {10, 10, 1000, true, 1000},
        {10, 10, 999, false, 0},
        {100000, 0, 1000000000, false, 0},  // the scratch matrix alone is too large
        {std::size_t{1} << 32, 1, all, false, 0},  // n*n wraps
        {std::size_t{1} << 31, 4, all, false, 0},  // n*n*K wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << " K " << c.count);
        Captured out;
        std::size_t elements = 0;
        EXPECT_EQ(batch_elements(c.n, c.count, c.max_elements, elements, out.sink()), c.fits);
        if (c.fits) {
            EXPECT_EQ(elements, c.elements);
            EXPECT_TRUE(out.lines.empty());
        } else {
            ASSERT_EQ(out.lines.size(), 1u);
            EXPECT_EQ(out.lines[0], "A and F describe " + std::to_string(c.count) +
                                        " systems of order " + std::to_string(c.n) +
                                        ", more than the host can hold\n");
        }
    }
}

// A complex array's parts interleaved in one array, as Octave's own arrays and NumPy's hold them;
// a real array stays as it is, dense.
struct Interleaved {
    Values data;
    explicit Interleaved(const Values& re, const Values& im)
    {
        if (im.empty()) {
            data = re;
            return;
        }
        data.resize(2 * re.size());
        for (std::size_t k = 0; k < re.size(); ++k) {
            data[2 * k] = re[k];
            data[2 * k + 1] = im[k];
        }
    }
    DoublesOut view(bool complex)
    {
        return interleaved(data.data(), complex ? data.size() / 2 : data.size(), complex);
    }
};

cplx element(const Doubles& v, std::size_t k)
{
    return {v.real[k * v.step], v.imag != nullptr ? v.imag[k * v.step] : 0.0};
}

// Every mix of real and complex inputs with their parts interleaved gives X the bits it has with
// the parts apart: by LU in the module's own kernel and in LAPACK's, and through a solver step
// that sees the scratch system in its layout and hands back a solution in that layout too.
TEST(BatchLayouts, InterleavedPartsGiveTheBitsOfPartsApart)
{
    const Mix mixes[] = {{3, 5, true, false}, {3, 5, false, true}, {3, 5, true, true},
                         {40, 3, true, false}, {40, 3, false, true}, {40, 3, true, true}};
    for (const Mix& mix : mixes) {
        SCOPED_TRACE(::testing::Message() << "n " << mix.n << " A complex " << mix.complex_a
                                        << " F complex " << mix.complex_f);
        ASSERT_EQ(mix.n > largest_small_order, mix.n == 40);
        Problem p(mix.n, mix.count, mix.complex_a, mix.complex_f);
        Interleaved a(p.a_re, p.a_im), f(p.f_re, p.f_im), x(p.x_re, p.x_im);
        Interleaved matrix(p.m_re, p.m_im), rhs(p.r_re, p.r_im);
        const BatchSystems apart = p.systems();
        const BatchSystems together{.n = p.n, .count = p.count, .a = a.view(mix.complex_a),
                                    .f = f.view(mix.complex_f), .x = x.view(true)};
        const auto x_of = [&](const BatchSystems& batch) {
            Values parts;
            for (std::size_t k = 0; k < p.n * p.count; ++k) {
                const cplx value = element(batch.x, k);
                parts.insert(parts.end(), {value.real(), value.imag()});
            }
            return parts;
        };

        Captured out;
        EXPECT_TRUE(lu_batchsolve(apart, Threads{2}, out.sink(), no_interrupt));
        EXPECT_TRUE(lu_batchsolve(together, Threads{2}, out.sink(), no_interrupt));
        EXPECT_TRUE(out.lines.empty());
        EXPECT_TRUE(same_bits(x_of(apart), x_of(together))) << "by LU";

        // The step hands back its right-hand side with a term of every matrix element, so that
        // X shows what it saw of both.
        const auto echo = [&](const ScratchSystem& scratch, Values& solution) {
            return [&scratch, &solution, n = p.n](const SolutionSink& take) {
                solution.assign(2 * n, 0.0);
                const bool together = scratch.rhs.step == 2;
                const DoublesOut out = together ? interleaved(solution.data(), n, true)
                                                : DoublesOut{solution.data(), solution.data() + n, n, 1};
                for (std::size_t row = 0; row < n; ++row) {
                    cplx value = element(scratch.rhs, row);
                    for (std::size_t col = 0; col < n; ++col)
                        value += element(scratch.matrix, col * n + row);
                    out.real[row * out.step] = value.real();
                    out.imag[row * out.step] = value.imag();
                }
                take(out);
                return 0;
            };
        };
        const ScratchSystem apart_scratch = p.scratch();
        const ScratchSystem together_scratch{matrix.view(true), rhs.view(true)};
        Values apart_solution, together_solution;
        batchsolve(apart, apart_scratch, echo(apart_scratch, apart_solution), out.sink(), no_interrupt);
        batchsolve(together, together_scratch, echo(together_scratch, together_solution), out.sink(),
                   no_interrupt);
        EXPECT_TRUE(out.lines.empty());
        EXPECT_TRUE(same_bits(x_of(apart), x_of(together))) << "through a solver step";
    }
}

// LU straight from A and F agrees with LAPACK's general solver run system by system through the
// batch loop, in every mix of real and complex inputs, to rounding: the library may take other
// kernel paths for its own one-call solver. The systems are well conditioned.
TEST(LuBatchsolve, SolvesEveryMixAsTheGeneralSolver)
{
    const Mix mixes[] = {{1, 4, false, false}, {3, 6, false, false}, {17, 3, false, false},
                         {4, 5, true, false},  {4, 5, false, true},  {9, 2, true, true}};
    for (const Mix& mix : mixes) {
        SCOPED_TRACE(::testing::Message() << "n " << mix.n << " A complex " << mix.complex_a
                                          << " F complex " << mix.complex_f);
        Problem p(mix.n, mix.count, mix.complex_a, mix.complex_f);
        Problem reference(mix.n, mix.count, mix.complex_a, mix.complex_f);
        LapackStep step{.n = reference.n, .scratch = reference.scratch()};
        Captured out;
        batchsolve(reference.systems(), reference.scratch(), step_of(step), out.sink(), no_interrupt);
        EXPECT_TRUE(lu_batchsolve(p.systems(), Threads{}, out.sink(), no_interrupt));
        EXPECT_TRUE(out.lines.empty());
        for (std::size_t i = 0; i < mix.count; ++i) {
            p.expect_solved(i);
            for (std::size_t row = 0; row < mix.n; ++row)
                EXPECT_LE(std::abs(p.x(i, row) - reference.x(i, row)),
                          16.0 * mix.n * eps * std::abs(reference.x(i, row)) + eps)
                    << "system " << i << " row " << row;
        }
    }
}

// Makes system i exactly singular: a zero block, or a zero column, which LU meets as a zero pivot.
void make_singular(Problem& p, std::size_t i, bool whole_block)
{
    const std::size_t block = p.n * p.n;
    const std::size_t from = whole_block ? 0 : block - p.n;  // the last column
    for (std::size_t k = from; k < block; ++k) {
        p.a_re[i * block + k] = 0.0;
        if (p.complex_a) p.a_im[i * block + k] = 0.0;
    }
}

TEST(LuBatchsolve, SingularSystemsAreReportedAndZeroed)
{
    for (const bool complex : {false, true}) {
        SCOPED_TRACE(complex ? "complex" : "real");
        Problem p(3, 6, complex, false);
        make_singular(p, 0, true);
        make_singular(p, 3, false);
        make_singular(p, 5, true);
        Captured out;
        EXPECT_TRUE(lu_batchsolve(p.systems(), Threads{}, out.sink(), no_interrupt));
        EXPECT_EQ(out.lines, (std::vector<std::string>{"LU found system 0 singular\n",
                                                        "LU found system 3 singular\n",
                                                        "LU found system 5 singular\n"}));
        for (const std::size_t i : {0u, 3u, 5u})
            for (std::size_t row = 0; row < p.n; ++row) {
                EXPECT_EQ(p.x(i, row), cplx(0.0)) << "system " << i;
            }
        for (const std::size_t i : {1u, 2u, 4u}) p.expect_solved(i);
    }
}

// Enough systems, each with enough arithmetic, to be shared out among several threads, singular
// ones among them: the same bits and the same lines, in system order, for every thread count.
TEST(LuBatchsolve, EveryThreadCountGivesTheSameBitsAndReports)
{
    for (const bool complex : {false, true}) {
        SCOPED_TRACE(complex ? "complex" : "real");
        Problem one(40, 60, complex, false, 9);
        for (const std::size_t i : {7u, 30u, 59u}) make_singular(one, i, i != 30);
        Captured first;
        EXPECT_TRUE(lu_batchsolve(one.systems(), Threads{}, first.sink(), no_interrupt));
        EXPECT_EQ(first.lines.size(), 3u);
        for (const std::size_t threads : {2u, 3u, 4u}) {
            Problem p(40, 60, complex, false, 9);
            for (const std::size_t i : {7u, 30u, 59u}) make_singular(p, i, i != 30);
            Captured out;
            EXPECT_TRUE(lu_batchsolve(p.systems(), Threads{threads}, out.sink(), no_interrupt));
            EXPECT_EQ(out.lines, first.lines) << threads << " threads";
            EXPECT_TRUE(same_bits(p.x_re, one.x_re)) << threads << " threads";
            EXPECT_TRUE(same_bits(p.x_im, one.x_im)) << threads << " threads";
        }
    }
}

// Each column-major rows x cols block of v, blocks after one another, stored row by row: the
// layout a caller that holds its arrays in C order passes.
Values by_rows(const Values& v, std::size_t rows, std::size_t cols)
{
    Values out(v.size());
    for (std::size_t at = 0; at + rows * cols <= v.size(); at += rows * cols)
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < cols; ++j) out[at + i * cols + j] = v[at + i + j * rows];
    return out;
}

// Systems with several right-hand sides each, on the own kernel (orders 3 and 32) and on LAPACK
// (40), on one thread and on three, their blocks column by column and row by row (complex ones
// row by row with their parts apart and interleaved, as Python passes them): every
// right-hand side gets the bits it gets as the only one of a system of its own, from one
// factorisation, and a singular system is reported once, by its own number, to the lines and to
// the sink, its whole block of X zero. Systems with many right-hand sides take the own kernel's
// lanes of right-hand sides, each system with interchanges of its own.
TEST(LuBatchsolve, SeveralRightHandSidesEachAsOnItsOwn)
{
    enum class Order { columns, rows, rows_interleaved };
    struct Case {
        std::size_t count, rhs, singular_one;  // singular_one == count: none
    };
    const Case cases[] = {{5, 3, 2}, {1, 37, 1}, {1, 37, 0}, {3, 20, 1}};
    for (const Case& c : cases)
    for (const std::size_t n : {3u, 32u, 40u})
        for (const bool complex : {false, true})
            for (const Order order : {Order::columns, Order::rows, Order::rows_interleaved})
            for (const std::size_t threads : {1u, 3u}) {
                const bool rows = order != Order::columns, together = order == Order::rows_interleaved;
                // A real array is dense either way.
                if (together && !complex) continue;
                const std::size_t count = c.count, rhs = c.rhs, singular_one = c.singular_one;
                SCOPED_TRACE(::testing::Message() << count << " systems, " << rhs << " right-hand sides, n "
                                                  << n << (complex ? " complex " : " real ") << threads
                                                  << " threads" << (rows ? ", row by row" : "")
                                                  << (together ? ", parts interleaved" : ""));
                // Each system i appears rhs times among the single ones, with column j of its block.
                Problem wide(n, count * rhs, complex, complex, 5);
                Problem single(n, count * rhs, complex, complex, 5);
                const std::size_t block = n * n;
                // The rows of system i turned by i + 1, so that each system takes interchanges
                // of its own.
                for (std::size_t i = 0; i < count; ++i)
                    for (Values* part : {&wide.a_re, &wide.a_im})
                        for (std::size_t k = 0; k < n && !part->empty(); ++k) {
                            const auto column = part->begin() + i * block + k * n;
                            std::rotate(column, column + (i + 1) % n, column + n);
                        }
                for (std::size_t i = 0; i < count; ++i)
                    for (std::size_t j = 0; j < rhs; ++j)
                        for (std::size_t k = 0; k < block; ++k) {
                            single.a_re[(i * rhs + j) * block + k] = wide.a_re[i * block + k];
                            if (complex) single.a_im[(i * rhs + j) * block + k] = wide.a_im[i * block + k];
                        }
                if (singular_one < count) {
                    make_singular(wide, singular_one, false);
                    for (std::size_t j = 0; j < rhs; ++j) make_singular(single, singular_one * rhs + j, false);
                }

                BatchSystems batch = wide.systems();
                batch.count = count;
                batch.rhs = rhs;
                Values a_re = by_rows(wide.a_re, n, n), a_im = by_rows(wide.a_im, n, n);
                Values f_re = by_rows(wide.f_re, n, rhs), f_im = by_rows(wide.f_im, n, rhs);
                if (rows) {
                    batch.a_rows = batch.rhs_rows = true;
                    batch.a = {Problem::data_or_null(a_re), Problem::data_or_null(a_im), batch.a.count};
                    batch.f = {Problem::data_or_null(f_re), Problem::data_or_null(f_im), batch.f.count};
                }
                Interleaved a(a_re, a_im), f(f_re, f_im), x(wide.x_re, wide.x_im);
                if (together) {
                    batch.a = a.view(true);
                    batch.f = f.view(true);
                    batch.x = x.view(true);
                }
                Captured out;
                std::vector<std::size_t> found;
                EXPECT_TRUE(lu_batchsolve(batch, Threads{threads}, out.sink(), no_interrupt,
                                          [&](std::size_t system) { found.push_back(system); }));
                if (together)
                    for (std::size_t k = 0; k < wide.x_re.size(); ++k) {
                        wide.x_re[k] = x.data[2 * k];
                        wide.x_im[k] = x.data[2 * k + 1];
                    }
                if (rows) {
                    // X row by row: back to column by column, the transposes of rhs x n blocks.
                    wide.x_re = by_rows(wide.x_re, rhs, n);
                    wide.x_im = by_rows(wide.x_im, rhs, n);
                }
                const bool any = singular_one < count;
                EXPECT_EQ(out.lines, any ? std::vector<std::string>{"LU found system " +
                                                                    std::to_string(singular_one) + " singular\n"}
                                         : std::vector<std::string>{});
                EXPECT_EQ(found, any ? std::vector<std::size_t>{singular_one} : std::vector<std::size_t>{});

                Captured reference;
                EXPECT_TRUE(lu_batchsolve(single.systems(), Threads{}, reference.sink(), no_interrupt));
                EXPECT_TRUE(same_bits(wide.x_re, single.x_re));
                EXPECT_TRUE(same_bits(wide.x_im, single.x_im));
                for (std::size_t row = 0; any && row < n * rhs; ++row)
                    EXPECT_EQ(wide.x(singular_one * rhs, row), cplx(0.0));
            }
}

// The team's LAPACK calls run on a BLAS held to one thread, and the BLAS gets its count back when
// the call ends, the user's interrupt included. Order 64 takes LAPACK's path.
TEST(LuBatchsolve, HoldsTheBlasToOneThreadUntilTheCallEnds)
{
    const test::OpenBlasThreads blas = test::openblas_threads();
    if (!blas.present()) GTEST_SKIP() << "the linked BLAS does not let a program set its threads";
    const int before = blas.get();
    blas.set(3);
    struct Interrupt {};
    for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted ? "interrupted" : "whole call");
        Problem p(64, 8, false, false);
        std::vector<int> seen;
        const InterruptPoll poll = [&] {
            seen.push_back(blas.get());
            if (interrupted) throw Interrupt{};
        };
        Captured out;
        if (interrupted)
            EXPECT_THROW((void)lu_batchsolve(p.systems(), Threads{2}, out.sink(), poll),
                         Interrupt);
        else
            EXPECT_TRUE(lu_batchsolve(p.systems(), Threads{2}, out.sink(), poll));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen, std::vector<int>(seen.size(), 1));
        EXPECT_EQ(blas.get(), 3);
    }
    blas.set(before);
}

// Up to the crossover the systems are solved by the module's own kernel, whose bits are the
// reference LAPACK's (small_lu_reference_test) whatever this program links; above it factored
// by the linked LAPACK on one BLAS thread, as the module holds it, and solved from those factors
// by the reference's substitutions, which lu_solve computes.
TEST(LuBatchsolve, SmallOrdersTakeTheOwnKernelLargerOnesLapack)
{
    const blas::OneBlasThread one_blas_thread;
    for (const bool complex : {false, true})
        for (const std::size_t n : {1u, 4u, 32u, 33u, 40u}) {
            const bool own = n <= largest_small_order;
            SCOPED_TRACE(::testing::Message() << (complex ? "complex" : "real") << " order " << n
                                            << (own ? ", own kernel" : ", LAPACK"));
            Problem p(n, 6, complex, false, 3);
            Captured out;
            EXPECT_TRUE(lu_batchsolve(p.systems(), Threads{2}, out.sink(), no_interrupt));
            EXPECT_TRUE(out.lines.empty());
            const std::size_t width = complex ? 2 : 1;
            for (std::size_t i = 0; i < p.count; ++i) {
                Values a(width * n * n), x(width * n);
                for (std::size_t k = 0; k < n * n; ++k) {
                    a[width * k] = p.a_re[i * n * n + k];
                    if (complex) a[2 * k + 1] = p.a_im[i * n * n + k];
                }
                for (std::size_t k = 0; k < n; ++k) x[width * k] = p.f_re[i * n + k];
                const blas::blas_int order = static_cast<blas::blas_int>(n);
                std::vector<blas::blas_int> lapack_pivots(n);
                std::vector<std::size_t> pivots(n);
                if (own && complex) {
                    ASSERT_TRUE(lu_factor<Complex>(n, a.data(), n, pivots.data()));
                    lu_solve<Complex>(n, 1, a.data(), n, pivots.data(), x.data(), n);
                } else if (own) {
                    ASSERT_TRUE(lu_factor<double>(n, a.data(), n, pivots.data()));
                    lu_solve<double>(n, 1, a.data(), n, pivots.data(), x.data(), n);
                } else {
                    ASSERT_EQ(complex ? blas::zgetrf(order, order, a.data(), order, lapack_pivots.data())
                                      : blas::dgetrf(order, order, a.data(), order, lapack_pivots.data()),
                              0);
                    for (std::size_t k = 0; k < n; ++k)
                        pivots[k] = static_cast<std::size_t>(lapack_pivots[k] - 1);
                    if (complex)
                        lu_solve<Complex>(n, 1, a.data(), n, pivots.data(), x.data(), n);
                    else
                        lu_solve<double>(n, 1, a.data(), n, pivots.data(), x.data(), n);
                }
                for (std::size_t k = 0; k < n; ++k) {
                    EXPECT_EQ(p.x_re[i * n + k], x[width * k]) << "system " << i << " row " << k;
                    if (complex) {
                        EXPECT_EQ(p.x_im[i * n + k], x[2 * k + 1]) << "system " << i << " row " << k;
                    }
                }
            }
        }
}

TEST(LuBatchsolve, EmptyBatchesAndOrdersBeyondLapack)
{
    Captured out;
    Problem none(3, 0, true, false), empty(0, 4, false, true);
    EXPECT_TRUE(lu_batchsolve(none.systems(), Threads{2}, out.sink(), no_interrupt));
    EXPECT_TRUE(lu_batchsolve(empty.systems(), Threads{2}, out.sink(), no_interrupt));
    EXPECT_TRUE(out.lines.empty());

    const std::size_t too_large = static_cast<std::size_t>(std::numeric_limits<blas::blas_int>::max()) + 1;
    if (too_large == 0) GTEST_SKIP() << "the LAPACK integer is as wide as a size";
    // Refused before any buffer is read: there are none.
    const BatchSystems beyond{.n = too_large, .count = 1};
    EXPECT_FALSE(lu_batchsolve(beyond, Threads{}, out.sink(), no_interrupt));
    EXPECT_EQ(out.lines, (std::vector<std::string>{"Systems of order " + std::to_string(too_large) +
                                                   " are beyond what the linked LAPACK can index\n"}));
}

}  // namespace
}  // namespace ttmex
