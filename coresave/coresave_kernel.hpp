#pragma once

#include <cstdint>

#include "report.hpp"
#include "ttfile.hpp"

namespace ttmex {

// Stores a tensor train in the TT file `filename`: header, index pair (1, d), the d mode sizes,
// the d+1 ranks and the payload, whose element type is the header's datatype. Everything is
// checked before the file is opened, so a refused call leaves any existing file as it was.
// Returns the bytes written (the file's size) or -1 after reporting one line.
std::int64_t coresave(const char* filename, const ttfile::TtHeader& header, std::int32_t d,
                      const std::int32_t* r, const std::int32_t* n, const void* core,
                      const Report& report);

// Reports why a tensor's sizes do not fit the format; false when they do not.
bool check_layout(std::int32_t d, const std::int32_t* r, const std::int32_t* n, int element_size,
                  ttfile::Layout& layout, const Report& report);

}  // namespace ttmex
