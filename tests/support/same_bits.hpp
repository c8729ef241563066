// Whether two doubles, or two arrays of them, hold the same bits: the sign of a zero and a NaN's
// payload count, where == would call -0 and 0 equal and a NaN unequal to itself.
#pragma once

#include <cstring>
#include <span>

namespace ttmex::testing {

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same_bits(std::span<const double> a, std::span<const double> b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

}  // namespace ttmex::testing
