// LU with partial pivoting for small dense systems, computed in the module itself: the reference
// LAPACK's dgetrf/dgetrs (zgetrf/zgetrs) operation for operation, so that every bit of a result
// is the reference's, whatever BLAS the host loads and however many threads run.
#pragma once

#include <cstddef>
#include <vector>

#include "batchsolve_kernel.hpp"
#include "blas_lapack.hpp"

namespace ttmex {

// A complex number as the reference computes with it: every product, quotient and test spelled
// out in real arithmetic, never through std::complex, whose operators may take other routes.
// As a template argument below it names complex arithmetic.
struct Complex {
    double re = 0.0;
    double im = 0.0;
};

// The largest order the 'lu' path solves here; larger systems go to LAPACK, whose blocked kernels
// win once a system's arithmetic outweighs the cost of the calls. Measured through the host on
// one thread against OpenBLAS, in two runs: 3.9-4.6x as fast at order 4, 2.3-3.1x at 16 and
// 1.4-1.9x at 32 for real systems, 2.3-3.1x, 1.2-1.3x and 0.9-1.0x for complex ones; at 40,
// 1.0x for both (and 1.2x for complex ones at order 32 on 4 threads). Measured again with the
// AVX2 lanes, on one thread against OpenBLAS's calls per system: real systems 1.65x as fast at
// order 40, 1.35x at 56 and 0.96x at 64; complex ones 0.84x at 40 and 0.63x at 64. The limit
// stays at 32: real systems of orders 33 to 56 would gain, but would then get the reference's
// bits instead of those of the linked LAPACK, which they have had so far.
inline constexpr std::size_t largest_small_order = 32;

// Factors the n x n matrix a (leading dimension ld >= n) in place into L (unit lower, below the
// diagonal) and U, as the reference dgetrf: pivots[k] is the row (from 0) swapped with row k.
// T is double, or Complex for a matrix of (real, imaginary) pairs as zgetrf takes it. False
// when a pivot is exactly zero; the factorisation then still runs to its end, as there.
template <class T>
bool lu_factor(std::size_t n, double* a, std::size_t ld, std::size_t* pivots);

// Solves A X = B for the nrhs columns of b (leading dimension ldb >= n) from lu_factor's a and
// pivots, as the reference dgetrs (zgetrs) with trans 'N'.
template <class T>
void lu_solve(std::size_t n, std::size_t nrhs, const double* a, std::size_t ld,
              const std::size_t* pivots, double* b, std::size_t ldb);

extern template bool lu_factor<double>(std::size_t, double*, std::size_t, std::size_t*);
extern template bool lu_factor<Complex>(std::size_t, double*, std::size_t, std::size_t*);
extern template void lu_solve<double>(std::size_t, std::size_t, const double*, std::size_t,
                                      const std::size_t*, double*, std::size_t);
extern template void lu_solve<Complex>(std::size_t, std::size_t, const double*, std::size_t,
                                       const std::size_t*, double*, std::size_t);

// The instruction sets the 'lu' path is compiled for: the x86-64 baseline (SSE2), AVX2 and
// AVX-512 (none with fused multiply-add), all to the same bits; automatic takes AVX2 where the
// processor has it, and AVX-512 for the substitutions of many right-hand sides and those of
// solve_factored. lane_set_available tells whether this processor runs a set.
enum class LaneSet { automatic, baseline, avx2, avx512 };
[[nodiscard]] bool lane_set_available(LaneSet set);

// The widest set this processor runs; what automatic means for gather_matrix and solve_factored,
// which a caller on several threads asks for once, on its own thread.
[[nodiscard]] LaneSet widest_lane_set();

// The matrix of system `system` of the batch, column-major, at out (n * n values, complex
// entries as (real, imaginary) pairs for a complex call, a real input's imaginary parts zero):
// the layout the linked LAPACK factors.
void gather_matrix(const BatchSystems& batch, std::size_t system, double* out, LaneSet set = LaneSet::automatic);

// What solve_factored needs besides the factors, sized by it; one for each thread.
struct SubstitutionWork {
    std::vector<double> values;
    std::vector<std::size_t> rows;
};

// The substitutions of system `system` of the batch from LU factors computed elsewhere, as the
// linked LAPACK's dgetrf (zgetrf) leaves them: column-major with leading dimension ld, complex
// entries as (real, imaginary) pairs, pivots counted from 1. Every right-hand side of the system
// is read from F and solved into X as the reference dgetrs solves it alone (its interchanges,
// then the two triangles, operation for operation), whatever their number; zeros where not
// regular.
void solve_factored(const BatchSystems& batch, std::size_t system, const double* factors, std::size_t ld,
                    const blas::blas_int* pivots, bool regular, SubstitutionWork& work,
                    LaneSet set = LaneSet::automatic);

// The 'lu' path for orders up to largest_small_order, as lu_batchsolve describes it: each system
// by lu_factor and lu_solve, the systems shared out in chunks among up to threads.count threads,
// each thread with one workspace for all its systems. Singular systems are reported by number in
// system order and their columns of X set to zero; polls and reports between rounds of systems
// on the calling thread.
void small_lu_batchsolve(const BatchSystems& batch, Threads threads, const Report& report,
                         const InterruptPoll& poll, const SystemSink& singular = {},
                         LaneSet set = LaneSet::automatic);

}  // namespace ttmex
