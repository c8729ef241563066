// The pieces of the cross approximation that only the kernel and its tests call: the pivot
// search and the pivot steps, on a team the caller makes, sized by team_size.
#pragma once

#include <cstddef>

#include "interrupt.hpp"
#include "parallel.hpp"

namespace ttmex::skelfac_detail {

// The team for the sweeps over `elements` entries: as many threads as one sweep pays for.
std::size_t team_size(std::size_t elements, Threads threads);

// Largest absolute value of x[0..count) and the first linear index holding it. Only strictly
// greater values replace the running maximum, which starts at 0: a NaN never counts, and when no
// entry exceeds 0 the index is 0. On a team of several threads each chunk's own first maximum is
// taken and the chunks' are combined in order by the same rule, so every team size gives this
// entry.
struct Pivot {
    double value = 0;
    std::size_t index = 0;
};
Pivot find_pivot(const double* x, std::size_t count, Team& team);

// The pivot steps of the cross approximation on the n x m residual E, which holds a copy of Y on
// entry and takes every rank-one update in place. Step k stores the residual's pivot column in
// column k of U (n x rmax), its pivot row times the reciprocal of the pivot entry in column k of
// V (m x rmax) and the 1-based pivot row in I[k]; then every residual entry becomes
// E(i, j) - U(i, k)·V(j, k), the product rounded and then the difference, as one thread computes
// it for every team size. The steps stop once thr >= the largest absolute residual entry (a
// NaN threshold never stops them) or after rmax = min(n, m) steps; returns how many were taken;
// none when n or m does not fit the BLAS integer. Polls for the user's interrupt before every
// step, on the calling thread.
std::size_t cross_steps(Team& team, std::size_t n, std::size_t m, double thr, double* E, double* U,
                        double* V, double* I, const InterruptPoll& poll);

}  // namespace ttmex::skelfac_detail
