// What the modules demand of their arguments, and the line each refusal prints: written once for
// every binding. Each checker returns the refusal line, newline included, or an empty string when
// the argument fits; the Octave host layer prints the line, the Python module raises it.
//
// A binding describes its argument (its kind, its sizes, its first value) and keeps only its own
// conventions: what counts as a double array in its host, how it signals the refusal.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "interrupt.hpp"

namespace ttmex::checks {

// What a binding knows of an array argument's type.
struct ArrayKind {
    bool full_double = false;  // full (not sparse) double numbers, real or complex
    bool complex = false;      // complex numbers (of any type)
};

// A full double array, real or complex.
std::string full_double(const char* name, ArrayKind kind);

// A full double array holding no complex numbers.
std::string real_full_double(const char* name, ArrayKind kind);

// A non-empty real full double array: count is its number of elements, of which the first is the
// number taken.
std::string real_number(const char* name, ArrayKind kind, std::size_t count);

// An array of at least min_count elements.
std::string at_least(const char* name, std::size_t min_count, std::size_t count);

// An array of exactly `rows` rows, having `actual`.
std::string rows(const char* name, std::size_t rows, std::size_t actual);

// An array whose later dimensions multiply into a count of columns without wrapping: cols is that
// product when it does.
std::string countable_columns(const char* name, std::span<const std::size_t> later_dimensions,
                              std::size_t& cols);

// Text: a character array, of one row or one column.
std::string text(const char* name, bool is_char);
std::string character_vector(const char* name, std::span<const std::size_t> dimensions);

// Rounds x to the nearest integer, halves away from zero (lround's rule), into value when the
// result lies in [lo, hi]. Inline: a list of sizes is read one element at a time.
[[nodiscard]] inline bool round_into(double x, std::int64_t lo, std::int64_t hi, std::int64_t& value)
{
    // llround has lround's rule at 64 bits, so it cannot overflow where long is 32-bit; no range
    // of ours reaches 2^62.
    if (!std::isfinite(x) || std::fabs(x) >= 0x1p62) return false;
    const long long rounded = std::llround(x);
    if (rounded < lo || rounded > hi) return false;
    value = rounded;
    return true;
}

// The line for a number, or an element of a list, that round_into refuses. `what` names the
// argument's contents: "an integer" for a number, "integers" for a list.
std::string not_in_range(const char* name, const char* what, std::int64_t lo, std::int64_t hi);

// round_into x, with its refusal.
std::string integer_in_range(const char* name, const char* what, double x, std::int64_t lo,
                             std::int64_t hi, std::int64_t& value);

// Each element of x rounded by round_into into values, which it replaces, or the refusal of the
// first that does not fit. Polls for the user's interrupt between blocks of elements: a list of
// 2^27 sizes takes a good part of a second.
std::string integers_in_range(const char* name, std::span<const double> x, std::int32_t lo,
                              std::int32_t hi, std::vector<std::int32_t>& values,
                              const InterruptPoll& poll);

// The integers an argument may take, both ends included.
struct IntegerRange {
    std::int32_t lo;
    std::int32_t hi;
};

// A count or size in a TT file: coresave's d and each of its r and n.
inline constexpr IntegerRange tt_size{0, std::numeric_limits<std::int32_t>::max()};

// grameig's r, which its kernel counts in int32.
inline constexpr IntegerRange grameig_r{std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max()};

// The columns grameig asks of its kernel for r columns of an m x n matrix: r, at most n, none for
// r <= 0, and none when A has no rows (its Gram matrix is zero, whose first pivot ends the process
// at once).
std::size_t grameig_columns(std::size_t m, std::size_t n, std::int64_t r);

// The line a solve prints for a system its LU factorisation finds singular, the system named as
// the binding counts it.
std::string singular_system(const std::string& system);

}  // namespace ttmex::checks
