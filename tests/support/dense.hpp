// Small helpers for tests on dense column-major matrices.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace ttmex::testing {

using Matrix = std::vector<double>;  // column-major

// The largest absolute entry.
inline double max_abs(const Matrix& x)
{
    double top = 0;
    for (double v : x) top = std::max(top, std::fabs(v));
    return top;
}

// The largest absolute entry of a - b, over a's entries.
inline double max_abs_difference(const Matrix& a, const Matrix& b)
{
    double top = 0;
    for (std::size_t k = 0; k < a.size(); ++k) top = std::max(top, std::fabs(a[k] - b[k]));
    return top;
}

}  // namespace ttmex::testing
