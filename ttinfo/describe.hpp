// The line that describes one TT file, as ttinfo prints it and the Python module's command
// line does: what the file holds and whether it is well formed, by the reader's own validation.
#pragma once

#include <cstdio>

namespace ttmex {

// Writes the line for `filename` to out, its ranks and mode sizes shortened to about a line unless
// full: "NAME: well formed, d 2, ranks [1 2 1], mode sizes [3 4], real double, 14 elements, 268
// bytes", or "NAME: malformed, ...: REASON", or "NAME: cannot be read: WHY". The name and the
// reason are escaped. False when the file cannot be read or is not well formed; a file whose
// sizes do not fit in memory gets its line like any other.
bool describe_file(std::FILE* out, const char* filename, bool full);

}  // namespace ttmex
