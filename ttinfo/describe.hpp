// The line that describes one TT file, as ttinfo prints it and the Python module's command
// line does: what the file holds and whether it is well formed, by the reader's own validation.
#pragma once

#include <cstddef>
#include <cstdio>

namespace ttmex {

// How a list of sizes is shortened: once its values, separated by spaces, would take more than
// max_chars characters (about a line), only its first head and last tail values are shown, then
// the count. The Python module's repr of a train follows the same rule.
struct ListShortening {
    std::size_t max_chars;
    std::size_t head;
    std::size_t tail;
};
inline constexpr ListShortening list_shortening{80, 3, 2};

// Writes the line for `filename` to out, its ranks and mode sizes shortened to about a line unless
// full: "NAME: well formed, d 2, ranks [1 2 1], mode sizes [3 4], real double, 14 elements, 268
// bytes", or "NAME: malformed, ...: REASON", or "NAME: cannot be read: WHY". The name and the
// reason are escaped. False when the file cannot be read or is not well formed; a file whose
// sizes do not fit in memory gets its line like any other.
bool describe_file(std::FILE* out, const char* filename, bool full);

}  // namespace ttmex
