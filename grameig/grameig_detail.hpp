// The Gram sweeps of the eigen-decomposition, which only the kernel and its tests call, on a team
// the caller makes, sized by team_size.
#pragma once

#include <cstddef>

#include "grameig_full.hpp"
#include "parallel.hpp"

namespace ttmex::grameig_detail {

// The team for the sweeps over the m x n matrix A: as many threads as one Gram column pays for.
std::size_t team_size(std::ptrdiff_t m, std::ptrdiff_t n, Threads threads);

// Column p of G into out[0 ... n-1]. Several columns of A meet the pivot column in one sweep, and
// chunks of columns go to the team's threads, yet each element is summed exactly as dCompElem
// sums it, so the results agree bit for bit for every team size and either order of A.
void gram_column(Team& team, const double* A, std::ptrdiff_t m, std::ptrdiff_t n, std::ptrdiff_t p,
                 double* out, Order order = Order::columns);

// The diagonal of G into out[0 ... n-1], with the same blocking and the same agreement.
void gram_diagonal(Team& team, const double* A, std::ptrdiff_t m, std::ptrdiff_t n, double* out,
                   Order order = Order::columns);

}  // namespace ttmex::grameig_detail
