// Conversions between double columns and the payload of a TT file in each element type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interrupt.hpp"
#include "parallel.hpp"

namespace ttmex::payload {

// Packs count elements into the element layout of `datatype` at out, which holds
// count * element_bytes(datatype) bytes: binary64 or binary32 (rounded to nearest, ties to even),
// a complex element as its real part followed by its imaginary part. imag is read only for the
// complex codes. Code 0 needs no packing (its payload is the real column as it lies in memory)
// and is packed here only for callers that want a copy. Large counts are converted on up to
// threads.count threads, each element as on one. Polls for the user's interrupt between blocks of
// elements, on the calling thread.
void pack(const double* real, const double* imag, std::size_t count, std::int32_t datatype,
          std::byte* out, Threads threads, const InterruptPoll& poll);

// Where a payload of count elements of `datatype` should be read so that unpack can finish it in
// place inside the output's real column of count doubles: at its start for codes 0 and 3, in its
// upper half for code 2. Null for code 1, whose 16-byte elements do not fit in the real column:
// its payload needs a buffer of its own.
std::byte* landing_in(double* real, std::size_t count, std::int32_t datatype);

// Turns a payload of count elements of `datatype` into the double columns real and imag (imag
// only for the complex codes), widening singles exactly. The payload may lie where landing_in
// put it, inside real; for code 1 it must not overlap the columns. For code 0 at landing_in's
// place there is nothing left to do. Large counts are converted on up to threads.count threads,
// each element as on one. Polls for the user's interrupt between blocks of elements, on the
// calling thread.
void unpack(const std::byte* payload, std::size_t count, std::int32_t datatype, double* real,
            double* imag, Threads threads, const InterruptPoll& poll);

}  // namespace ttmex::payload
