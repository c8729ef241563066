// Conversions between double columns and the payload of a TT file in each element type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "doubles.hpp"
#include "interrupt.hpp"
#include "parallel.hpp"
#include "ttfile.hpp"

namespace ttmex::payload {

using ttfile::ElementType;

// Packs the column's elements into the element layout of `type` at out, which holds
// column.count * element_bytes(type) bytes: binary64 or binary32 (rounded to nearest, ties to
// even), a complex element as its real part followed by its imaginary part. column.imag is read
// only for the complex types. Real doubles need no packing (its payload is the real column as it lies in memory)
// and is packed here only for callers that want a copy. Large counts are converted on up to
// threads.count threads, each element as on one. Polls for the user's interrupt between blocks of
// elements, on the calling thread.
//
// Complex columns come with their parts apart (step 1) or interleaved (step 2), which is the
// file's own layout of complex elements.
void pack(const Doubles& column, ElementType type, std::byte* out, Threads threads,
          const InterruptPoll& poll);

// Whether the payload of `type` is the column's data as it lies in memory, to be written
// without packing: real doubles, and complex doubles whose parts are interleaved.
bool payload_is_column(ElementType type, const Doubles& column);

// Where a payload of column.count elements of `type` should be read so that unpack can finish it
// in place inside the column's real part (of count doubles, or 2·count interleaved): at its start
// for real doubles and complex singles, in its upper half for real singles (and complex singles
// interleaved), at its start for complex doubles interleaved. Null for complex doubles with parts
// apart, whose 16-byte elements do not fit in the real column: its payload needs a buffer of its own.
std::byte* landing_in(const DoublesOut& column, ElementType type);

// Turns a payload of column.count elements of `type` into the column (its imaginary part only
// for the complex types), widening singles exactly. The payload may lie where landing_in put it,
// inside the real part; for complex doubles with parts apart it must not overlap the column. For
// real doubles at landing_in's place there is nothing left to do. Large counts are converted on up
// to threads.count threads, each element as on one. Polls for the user's interrupt between blocks
// of elements, on the calling thread.
void unpack(const std::byte* payload, ElementType type, const DoublesOut& column, Threads threads,
            const InterruptPoll& poll);

// The payload bytes a save writes for a core column: the column itself where payload_is_column,
// otherwise a packed copy in `buffer`, made here. Packs as `pack` does.
const std::byte* payload_to_save(const Doubles& column, ElementType type,
                                 std::unique_ptr<std::byte[]>& buffer, Threads threads,
                                 const InterruptPoll& poll);

// Where a load reads a payload of column.count elements of `type` that ends in the column:
// inside it where landing_in allows, otherwise in `buffer`, made here.
std::byte* landing_to_load(const DoublesOut& column, ElementType type,
                           std::unique_ptr<std::byte[]>& buffer);

}  // namespace ttmex::payload
