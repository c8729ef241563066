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
