// Conversions between double columns and the payload of a TT file in each element type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "doubles.hpp"
#include "interrupt.hpp"
#include "parallel.hpp"

namespace ttmex::payload {

// Packs the column's elements into the element layout of `datatype` at out, which holds
// column.count * element_bytes(datatype) bytes: binary64 or binary32 (rounded to nearest, ties to
// even), a complex element as its real part followed by its imaginary part. column.imag is read
// only for the complex codes. Code 0 needs no packing (its payload is the real column as it lies in memory)
// and is packed here only for callers that want a copy. Large counts are converted on up to
// threads.count threads, each element as on one. Polls for the user's interrupt between blocks of
// elements, on the calling thread.
//
// Complex columns come with their parts apart (step 1) or interleaved (step 2), which is the
// file's own layout of complex elements.
void pack(const Doubles& column, std::int32_t datatype, std::byte* out, Threads threads,
          const InterruptPoll& poll);

// Whether the payload of `datatype` is the column's data as it lies in memory, to be written
// without packing: real doubles, and complex doubles whose parts are interleaved.
bool payload_is_column(std::int32_t datatype, const Doubles& column);

// Where a payload of column.count elements of `datatype` should be read so that unpack can finish
// it in place inside the column's real part (of count doubles, or 2·count interleaved): at its start
// for codes 0 and 3, in its upper half for code 2 (and code 3 interleaved), at its start for
// code 1 interleaved. Null for code 1 with parts apart, whose 16-byte elements do not fit in the
// real column: its payload needs a buffer of its own.
std::byte* landing_in(const DoublesOut& column, std::int32_t datatype);

// Turns a payload of column.count elements of `datatype` into the column (its imaginary part only
// for the complex codes), widening singles exactly. The payload may lie where landing_in put it,
// inside the real part; for code 1 it must not overlap the column. For code 0 at landing_in's
// place there is nothing left to do. Large counts are converted on up to threads.count threads,
// each element as on one. Polls for the user's interrupt between blocks of elements, on the
// calling thread.
void unpack(const std::byte* payload, std::int32_t datatype, const DoublesOut& column, Threads threads,
            const InterruptPoll& poll);

// The payload bytes a save writes for a core column: the column itself where payload_is_column,
// otherwise a packed copy in `buffer`, made here. Packs as `pack` does.
const std::byte* payload_to_save(const Doubles& column, std::int32_t datatype,
                                 std::unique_ptr<std::byte[]>& buffer, Threads threads,
                                 const InterruptPoll& poll);

// Where a load reads a payload of column.count elements of `datatype` that ends in the column:
// inside it where landing_in allows, otherwise in `buffer`, made here.
std::byte* landing_to_load(const DoublesOut& column, std::int32_t datatype,
                           std::unique_ptr<std::byte[]>& buffer);

}  // namespace ttmex::payload
