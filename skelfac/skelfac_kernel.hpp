// Cross approximation with full pivoting, compressed by a QR factorisation of the pivot columns.
#pragma once

#include <cstddef>
#include <functional>

#include "interrupt.hpp"
#include "parallel.hpp"
#include "report.hpp"

namespace ttmex {

// Where a cross approximation puts its result, which the caller makes once the rank r (at least
// 1) is known: Q, n x r with orthonormal columns; S, r x m coefficients, both column-major; I, the
// r pivot rows counted from 1 in the order they were chosen. A null pointer skips that part.
struct SkeletonOut {
    double* Q = nullptr;
    double* S = nullptr;
    double* I = nullptr;
};
using SkeletonOutputs = std::function<SkeletonOut(std::size_t r)>;

// Largest absolute value of x[0..count) and the first linear index holding it. Only strictly
// greater values replace the running maximum, which starts at 0: a NaN never counts, and when no
// entry exceeds 0 the index is 0. On several threads each chunk's own first maximum is taken and
// the chunks' are combined in order by the same rule, so every thread count gives this entry.
struct Pivot {
    double value = 0;
    std::size_t index = 0;
};
Pivot find_pivot(const double* x, std::size_t count, Threads threads);

// The pivot steps of the cross approximation on the n x m residual E, which holds a copy of Y on
// entry and takes every rank-one update in place. Step k stores the residual's pivot column in
// column k of U (n x rmax), its pivot row times the reciprocal of the pivot entry in column k of
// V (m x rmax) and the 1-based pivot row in I[k]; then every residual entry becomes
// E(i, j) - U(i, k)·V(j, k), the product rounded and then the difference, as one thread computes
// it for every thread count. The steps stop once thr >= the largest absolute residual entry (a
// NaN threshold never stops them) or after rmax = min(n, m) steps; returns how many were taken;
// none when n or m does not fit the BLAS integer. Polls for the user's interrupt before every
// step, on the calling thread.
std::size_t cross_steps(std::size_t n, std::size_t m, double thr, double* E, double* U, double* V,
                        double* I, Threads threads, const InterruptPoll& poll);

// Cross approximation with full pivoting of the n x m column-major matrix Y (only read), until no
// residual entry exceeds tol times the largest absolute entry of Y or the rank reaches min(n, m),
// followed by a QR compression of the pivot columns, so that Q*S approximates Y. The same result
// for every thread count. The result goes where outputs, asked once with the rank, says. Returns
// false after reporting one line only when n or m does not fit the BLAS integer; outputs is then
// never asked.
[[nodiscard]] bool dskelfac(std::size_t n, std::size_t m, const double* Y, double tol,
                            const SkeletonOutputs& outputs, Threads threads, const Report& report,
                            const InterruptPoll& poll);

}  // namespace ttmex
