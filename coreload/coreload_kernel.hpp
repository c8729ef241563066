#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "report.hpp"
#include "ttfile.hpp"

namespace ttmex {

// What a TT file says about its tensor, besides the payload itself.
struct TtContents {
    ttfile::TtHeader header{};
    std::int32_t d = 0;
    std::vector<std::int32_t> r;  // d+1 ranks
    std::vector<std::int32_t> n;  // d mode sizes
    std::int8_t datatype = 0;     // element-type code 0 to 3
    std::int64_t count = 0;       // payload elements
};

// Gives the buffer that receives the payload's payload_bytes bytes, once every size in the file
// has been checked against the format and against the file's length. Taking it from the caller
// lets the payload land straight in its final array. A caller that needs only the sizes returns
// null, and the payload is not read (the file is known to be long enough for it).
using PayloadDestination =
    std::function<void*(const TtContents& contents, std::size_t payload_bytes)>;

// Loads the TT file `filename`: validates signature, version, element type and every size, then
// reads the payload into the destination. Nothing is allocated from a size the file's length
// cannot hold. Returns the bytes read (the size of the file's sections) or -1 after reporting one
// line.
std::int64_t coreload(const char* filename, TtContents& contents,
                      const PayloadDestination& destination, const Report& report);

}  // namespace ttmex
