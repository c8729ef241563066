#include "blas_threads.hpp"

#include <new>

#include "blas_lapack.hpp"

#include <gtest/gtest.h>

#include "openblas_threads.hpp"

namespace ttmex::blas {
namespace {

// The BLAS's count, set before each case and given back after it.
class OneBlasThreadTest : public testing::Test {
protected:
    void SetUp() override
    {
        blas = test::openblas_threads();
        if (!blas.present()) GTEST_SKIP() << "the linked BLAS does not let a program set its threads";
        before = blas.get();
    }
    void TearDown() override
    {
        if (blas.present()) blas.set(before);
    }
    test::OpenBlasThreads blas;
    int before = 1;
};

TEST_F(OneBlasThreadTest, HoldsOneThreadAndGivesBackTheCountItFound)
{
    for (const int count : {1, 2, 3}) {
        SCOPED_TRACE(count);
        blas.set(count);
        {
            OneBlasThread hold;
            EXPECT_EQ(blas.get(), 1);
            double x[2] = {1, 2};
            dscal(2, 3.0, x, 1);  // the BLAS works as before meanwhile
            EXPECT_EQ(x[1], 6.0);
        }
        EXPECT_EQ(blas.get(), count);
    }
}

TEST_F(OneBlasThreadTest, InnerHoldLeavesTheOuterInPlace)
{
    blas.set(3);
    {
        OneBlasThread outer;
        {
            OneBlasThread inner;
            EXPECT_EQ(blas.get(), 1);
        }
        EXPECT_EQ(blas.get(), 1);
    }
    EXPECT_EQ(blas.get(), 3);
}

// A failed allocation, or the host's interrupt, leaves the scope by an exception.
TEST_F(OneBlasThreadTest, GivesTheCountBackWhenAnExceptionLeavesTheScope)
{
    blas.set(2);
    try {
        OneBlasThread hold;
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    EXPECT_EQ(blas.get(), 2);
}

}  // namespace
}  // namespace ttmex::blas
