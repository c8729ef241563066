// Low-rank eigen-decomposition of the Gram matrix G = A'A by diagonally pivoted Cholesky, with the
// basis re-orthogonalised and re-diagonalised after every new column. G is never formed: each
// element is a dot product of two columns of A, computed when a step needs it.
#pragma once

#include <cstddef>

#include "blas_lapack.hpp"
#include "interrupt.hpp"
#include "parallel.hpp"
#include "report.hpp"

namespace ttmex {

// How A's elements lie in memory: A(i, j) at A[i + j·m] by columns (as Octave and Fortran keep a
// matrix), or at A[i·n + j] by rows (a C-ordered NumPy array). Each Gram element is the same sum
// in the same order either way, so both give the same bits.
enum class Order { columns, rows };

// G(a, b) of the m-row column-major A: the sum over i = 0 ... m-1 of A(i, b)·A(i, a), added in
// increasing i starting from zero; 0.0 when m <= 0.
double dCompElem(const double* A, std::ptrdiff_t a, std::ptrdiff_t b, std::ptrdiff_t m);

// Approximates G of the m x n matrix A (by columns or by rows, as `order` says) by at most r
// columns: on return columns 0 ... k-1 of U (n x r, leading dimension n) are orthonormal,
// lambda[0 ... k-1] hold the matching eigenvalues in ascending order and lambda[k ... r-1] are
// 0.0. The process stops early at the numerical rank of G: on a residual pivot entry that is
// exactly zero, or no greater than n·eps·g, g the largest diagonal entry of G (a NaN entry does not
// stop it); column k then holds that rejected residual and later columns are left as passed. k
// receives the count, 0 <= k <= min(r, n): 0 with nothing touched when r <= 0; more than n columns are never computed. False after reporting one line,
// touching nothing, when n or the LAPACK work length 3·min(r, n) does not fit the BLAS integer.
// The Gram columns and the residual are computed on up to threads.count threads with the same
// bits for every count and either order; the LAPACK calls run on this thread, on one BLAS thread.
// Polls for the user's interrupt before each step and between its factorisations, on the
// calling thread.
[[nodiscard]] bool dgrameig(std::ptrdiff_t m, std::ptrdiff_t n, const double* A, std::ptrdiff_t r,
                            double* U, double* lambda, std::ptrdiff_t& k, Threads threads,
                            const Report& report, const InterruptPoll& poll,
                            Order order = Order::columns);

}  // namespace ttmex

// dgrameig for Fortran callers: every argument by reference, the integers of the BLAS width, the
// result written into k, which is also -1 when the workspace cannot be obtained. It runs on the
// threads threads_from_environment() gives: OMP_NUM_THREADS, or the usable CPUs.
extern "C" void dgrameig_(const ttmex::blas::blas_int* m, const ttmex::blas::blas_int* n,
                          const double* A, const ttmex::blas::blas_int* r, double* U,
                          double* lambda, ttmex::blas::blas_int* k);
