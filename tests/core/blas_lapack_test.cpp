#include "blas_lapack.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ttmex::blas {
namespace {

TEST(BlasInt, NarrowingRefusesWhatDoesNotFit)
{
    blas_int v = -1;
    EXPECT_TRUE(to_blas_int(0, v));
    EXPECT_EQ(v, 0);
    const auto max = static_cast<std::size_t>(std::numeric_limits<blas_int>::max());
    EXPECT_TRUE(to_blas_int(max, v));
    EXPECT_EQ(static_cast<std::size_t>(v), max);
    if (max < std::numeric_limits<std::size_t>::max()) {
        EXPECT_FALSE(to_blas_int(max + 1, v));
    }
}

// A character-taking routine through the wrappers: a wrong hidden-length convention or integer
// width shows up here as a wrong result or a crash.
TEST(BlasInterface, CharacterArgumentsReachTheLibrary)
{
    const double a[4] = {1, 2, 3, 4};  // [1 3; 2 4]
    const double b[4] = {1, 0, 0, 1};
    double c[4] = {};
    dgemm('T', 'N', 2, 2, 2, 1.0, a, 2, b, 2, 0.0, c, 2);  // c = a'
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 3);
    EXPECT_EQ(c[2], 2);
    EXPECT_EQ(c[3], 4);

    double s[4] = {2, 1, 1, 2};
    double w[2], work[8];
    EXPECT_EQ(dsyev('V', 'U', 2, s, 2, w, work, 8), 0);
    EXPECT_NEAR(w[0], 1, 1e-14);
    EXPECT_NEAR(w[1], 3, 1e-14);
}

}  // namespace
}  // namespace ttmex::blas
