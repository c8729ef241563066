// What each binding of the host layer supplies beneath the readers of host.cpp, which are written
// once on top of it: a look at an input array, and the end of an output's life.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host.hpp"

namespace ttmex::host::binding {

// A double array that is not sparse.
bool is_full_double(Arg arg);
bool is_char(Arg arg);
// Any array with an imaginary part.
bool is_complex(Arg arg);
std::size_t element_count(Arg arg);
// The array's dimensions, at least two.
std::vector<std::size_t> dimensions(Arg arg);
// The data of a full double array, valid while the call lasts.
Doubles doubles(Arg arg);
// The first min(max_chars, elements) characters of a character array in column-major order,
// each character's low byte as the host's mxGetString copies it.
std::string characters(Arg arg, std::size_t max_chars);
// Destroys an output the call did not hand to the host.
void destroy(void* value);

}  // namespace ttmex::host::binding
