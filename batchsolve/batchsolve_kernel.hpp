#pragma once

#include <cstddef>
#include <functional>

#include "doubles.hpp"
#include "interrupt.hpp"
#include "parallel.hpp"
#include "report.hpp"

namespace ttmex {

// The K systems of one batch and where their solutions go, column-major doubles unless a_rows or
// rhs_rows say otherwise (views as core/doubles.hpp describes them). x decides the call: complex, every system is solved in complex
// arithmetic, a real input counting as imaginary part zero.
struct BatchSystems {
    std::size_t n = 0;      // order of every system
    std::size_t count = 0;  // number of systems, K
    Doubles a{};            // K blocks of n*n values, one after another
    Doubles f{};            // K right-hand sides of n values
    DoublesOut x{};         // K solutions of n values
    // Right-hand sides per system for lu_batchsolve: F and X then hold K blocks of n x rhs values,
    // column-major. batchsolve takes one.
    std::size_t rhs = 1;
    // lu_batchsolve only: A's n x n blocks (a_rows), F's and X's n x rhs blocks (rhs_rows) each
    // stored row by row, as NumPy's C order holds them, rather than column by column.
    bool a_rows = false;
    bool rhs_rows = false;
};

// The one system a solver step reads, refilled by batchsolve before every step: n*n values of
// the matrix and n of its right-hand side, each with imaginary parts in a complex call.
struct ScratchSystem {
    DoublesOut matrix{};
    DoublesOut rhs{};
};

// One solution as a solver step hands it over; the values stay valid only during the hand-over.
using Solution = Doubles;

using SolutionSink = std::function<void(const Solution& solution)>;

// Solves the system now in the scratch system. Returns 0 after handing the solution to `take`
// (once, while it is alive), or a non-zero status, in which case nothing is taken. Returning 0
// without handing anything over counts as a failed system.
using SolverStep = std::function<int(const SolutionSink& take)>;

// The status printed for a system whose step succeeded but handed over fewer than n values.
inline constexpr int unusable_solution = -1;

// Checks that K systems of order n fit the host's sizes (max_elements, the most values one host
// array can hold) and gives the n*n*K values A must hold; reports one line when they do not.
[[nodiscard]] bool batch_elements(std::size_t n, std::size_t count, std::size_t max_elements,
                    std::size_t& elements, const Report& report);

// Solves the K systems strictly in order, one solver step each: copies block i of A and column
// i of F into the scratch system, runs the step and copies the first n values of its solution
// into column i of X. A failed system is reported as one line and leaves its column of X as it
// was; the batch goes on. In a complex call a real input counts as having imaginary part zero
// and a real solution gives zeros in X's imaginary part; in a real call only real parts move.
// Polls for the user's interrupt before every system.
void batchsolve(const BatchSystems& batch, const ScratchSystem& scratch, const SolverStep& solve,
                const Report& report, const InterruptPoll& poll);

// Solves the K systems by LU with partial pivoting, LAPACK's dgetrf and dgetrs (zgetrf and zgetrs
// when X is complex, a real input counting as imaginary part zero), straight from A and F into
// X, which must not overlap them. Each of a system's
// batch.rhs right-hand sides is solved as it would be on its own, to the same bits, from one
// factorisation. Orders up to
// largest_small_order (small_lu.hpp) are solved by the module's own kernel, to the bits of the
// reference LAPACK; larger ones are factored by the linked LAPACK and solved from its factors by
// the module's own substitutions (solve_factored). The systems are shared out among up to
// threads.count threads, each solved as on one. A system the
// factorisation finds singular (an exactly zero pivot) is reported as one line, by its number
// counted from 0, and its column of X set to zero; the others are solved. Each such system's
// number also goes to `singular`, where given, in system order. Returns false after one
// line, before anything is touched, when the order n does not fit the LAPACK integer. Polls for
// the user's interrupt, and reports, between rounds of systems on the calling thread, in system
// order.
using SystemSink = std::function<void(std::size_t system)>;
[[nodiscard]] bool lu_batchsolve(const BatchSystems& batch, Threads threads, const Report& report,
                                 const InterruptPoll& poll, const SystemSink& singular = {});

}  // namespace ttmex
