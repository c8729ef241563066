// The argument rules every binding shares, without a host: rounding into a range, the count of
// columns of an unfolding, the shape of a text and the columns grameig asks of its kernel. Each
// refusal's line is checked through the hosts (the modules' help files and the Python tests).
#include "checks.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace ttmex::checks {
namespace {

// The limits bind the rounded integer, not x itself: in 0..10, -0.4 is taken as 0 and 10.4 as 10,
// while -0.5 rounds to -1 and 10.5 to 11, so both are refused.
TEST(Checks, RoundIntoRoundsHalvesAwayFromZeroWithinTheRange)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr std::int64_t lo32 = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi32 = std::numeric_limits<std::int32_t>::max();
    struct Case {
        double x;
        std::int64_t lo, hi;
        bool fits;
        std::int64_t value;
    };
    // The rows crowd each edge from both sides. 2.4999999999999996 is the double next below 2.5
    // and must give 2, not 3. At the 32-bit limits, hi32 + 0.4 comes back to hi32, but hi32 + 0.5
    // rounds to one past it. NaN and the infinities have no integer and are refused.
    const Case cases[] = {
        {2.5, 0, 10, true, 3},           {-2.5, -10, 10, true, -3},  {2.4999999999999996, 0, 10, true, 2},
        {-0.4, 0, 10, true, 0},          {-0.5, 0, 10, false, 0},    {10.4, 0, 10, true, 10},
        {10.5, 0, 10, false, 0},         {hi32 + 0.4, lo32, hi32, true, hi32},
        {hi32 + 0.5, lo32, hi32, false, 0}, {lo32 - 0.5, lo32, hi32, false, 0},
        {lo32 - 0.4, lo32, hi32, true, lo32}, {std::nan(""), lo32, hi32, false, 0},
        {inf, lo32, hi32, false, 0},     {-inf, lo32, hi32, false, 0},
        // Beyond 2^62 llround is not asked, whatever the range.
        {0x1p62, 0, std::numeric_limits<std::int64_t>::max(), false, 0},
        {0x1p61, 0, std::numeric_limits<std::int64_t>::max(), true, std::int64_t{1} << 61},
    };
    for (const Case& c : cases) {
        // No row expects -7, so finding it afterwards proves that a refusal wrote nothing.
        std::int64_t value = -7;
        EXPECT_EQ(round_into(c.x, c.lo, c.hi, value), c.fits) << c.x;
        EXPECT_EQ(value, c.fits ? c.value : -7) << c.x << ": a refused value is left as it was";
        std::int64_t checked = -7;
        // The same rows go through the function that returns a refusal line, where an empty line
        // means accepted; both must agree on verdict and value.
        EXPECT_EQ(integer_in_range("r", "an integer", c.x, c.lo, c.hi, checked).empty(), c.fits) << c.x;
        EXPECT_EQ(checked, c.fits ? c.value : -7) << c.x;
    }
}

TEST(Checks, ColumnsOfAnUnfoldingAreCountedOrRefused)
{
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::vector<std::size_t> later;
        bool countable;
        std::size_t cols;
    };
    // The count is the product of the later dimensions, so an empty list gives 1 and {3, 4, 5}
    // gives 60. Order matters around a zero: 2^32 * 2^32 is already past a 64-bit size_t, and a
    // zero after it does not rescue the product.
    const Case cases[] = {
        {{}, true, 1},
        {{3, 4, 5}, true, 60},
        {{0, most, most}, true, 0},  // a zero leaves the product in range whatever follows it
        {{most}, true, most},
        {{most, 2}, false, 0},
        {{std::size_t{1} << 32, std::size_t{1} << 32}, false, 0},
        {{std::size_t{1} << 32, std::size_t{1} << 32, 0}, false, 0},  // wrapped before the zero
    };
    for (const Case& c : cases) {
        // 99 is no row's count, so it shows whether a refusal touched the output.
        std::size_t cols = 99;
        const std::string line = countable_columns("Y", c.later, cols);
        EXPECT_EQ(line.empty(), c.countable) << line;
        EXPECT_EQ(cols, c.countable ? c.cols : 99u);
    }
}

TEST(Checks, TextIsOneRowOrOneColumn)
{
    struct Case {
        std::vector<std::size_t> dims;
        bool vector;
    };
    // Empty matrices pass even as 3 x 0, where neither dimension is 1. A third dimension is
    // refused even when it is 1, so a lone element shaped 1 x 1 x 1 fails.
    const Case cases[] = {
        {{1, 5}, true}, {{5, 1}, true}, {{0, 0}, true}, {{1, 0}, true}, {{3, 0}, true},
        {{2, 2}, false}, {{1, 5, 2}, false}, {{1, 1, 1}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(character_vector("filename", c.dims).empty(), c.vector) << c.dims.size() << " dimensions";
}

TEST(Checks, GrameigAsksForAtMostTheColumnsOfA)
{
    struct Case {
        std::size_t m, n;
        std::int64_t r;
        std::size_t columns;
    };
    // With n = 3, r = 2 gives 2 and r = 4 is cut to 3. A negative r must give 0: compared as
    // unsigned it would turn huge and be cut to 3 instead. A zero m or n gives 0 whatever r asks.
    const Case cases[] = {
        {5, 3, 2, 2},   {5, 3, 3, 3}, {5, 3, 4, 3}, {5, 3, std::numeric_limits<std::int32_t>::max(), 3},
        {5, 3, 0, 0},   {5, 3, -1, 0}, {5, 3, std::numeric_limits<std::int32_t>::min(), 0},
        {0, 3, 2, 0},   {5, 0, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grameig_columns(c.m, c.n, c.r), c.columns) << c.m << " x " << c.n << ", r " << c.r;
}

TEST(Checks, AnArrayKindIsRefusedByWhatEachRuleDemands)
{
    // full double, complex -> full_double, real_full_double, real_number (of one element)
    struct Case {
        ArrayKind kind;
        bool full, real, number;
    };
    // Complex data passes only the rule that doesn't demand real values; without full doubles, the
    // complex flag changes nothing.
    const Case cases[] = {
        {{.full_double = true, .complex = false}, true, true, true},
        {{.full_double = true, .complex = true}, true, false, false},
        {{.full_double = false, .complex = false}, false, false, false},
        {{.full_double = false, .complex = true}, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(full_double("A", c.kind).empty(), c.full);
        EXPECT_EQ(real_full_double("A", c.kind).empty(), c.real);
        // One element is passed here so that the kind alone decides the verdict.
        EXPECT_EQ(real_number("tol", c.kind, 1).empty(), c.number);
        EXPECT_FALSE(real_number("tol", c.kind, 0).empty()) << "an empty array holds no number";
    }
}

}  // namespace
}  // namespace ttmex::checks
