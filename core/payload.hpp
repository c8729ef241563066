// Conversions between double columns and the payload of a TT file in each element type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "interrupt.hpp"
#include "parallel.hpp"
#include "ttfile.hpp"

namespace ttmex::payload {

using ttfile::ElementType;

// Packs count elements into the element layout of `type` at out, which holds
// count * element_bytes(type) bytes: binary64 or binary32 (rounded to nearest, ties to even),
// a complex element as its real part followed by its imaginary part. imag is read only for the
// complex types. Real doubles need no packing (its payload is the real column as it lies in memory)
// and is packed here only for callers that want a copy. Large counts are converted on up to
// threads.count threads, each element as on one. Polls for the user's interrupt between blocks of
// elements, on the calling thread.
//
// Complex columns come in one of two layouts, told by step: parts apart (step 1: element i is
// real[i], imag[i]) or interleaved in one array (step 2: real[2i], real[2i + 1], imag = real + 1),
// which is the file's own layout of complex elements.
void pack(const double* real, const double* imag, std::size_t step, std::size_t count,
          ElementType type, std::byte* out, Threads threads, const InterruptPoll& poll);

// Whether the payload of `type` is the column's data as it lies in memory, to be written
// without packing: real doubles, and complex doubles whose parts are interleaved.
bool payload_is_column(ElementType type, std::size_t step);

// Where a payload of count elements of `type` should be read so that unpack can finish it in
// place inside the output's real column (of count doubles, or 2·count interleaved): at its start
// for real doubles and complex singles, in its upper half for real singles (and complex singles
// interleaved), at its start for complex doubles interleaved. Null for complex doubles with parts
// apart, whose 16-byte elements do not fit in the
// real column: its payload needs a buffer of its own.
std::byte* landing_in(double* real, std::size_t step, std::size_t count, ElementType type);

// Turns a payload of count elements of `type` into the double columns real and imag (imag
// only for the complex types), widening singles exactly. The payload may lie where landing_in
// put it, inside real; for complex doubles with parts apart it must not overlap the columns. For
// real doubles at landing_in's place there is nothing left to do. Large counts are converted on up to threads.count threads,
// each element as on one. Polls for the user's interrupt between blocks of elements, on the
// calling thread.
void unpack(const std::byte* payload, std::size_t count, ElementType type, double* real,
            double* imag, std::size_t step, Threads threads, const InterruptPoll& poll);

// The payload bytes a save writes for a core column of count elements: the column itself where
// payload_is_column, otherwise a packed copy in `buffer`, made here. Packs as `pack` does.
const std::byte* payload_to_save(const double* real, const double* imag, std::size_t step,
                                 std::size_t count, ElementType type,
                                 std::unique_ptr<std::byte[]>& buffer, Threads threads,
                                 const InterruptPoll& poll);

// Where a load reads a payload of count elements of `type` that ends in the column: inside
// it where landing_in allows, otherwise in `buffer`, made here.
std::byte* landing_to_load(double* real, std::size_t step, std::size_t count, ElementType type,
                           std::unique_ptr<std::byte[]>& buffer);

}  // namespace ttmex::payload
