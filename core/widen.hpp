// Widening of narrow numbers (int32, binary32) into doubles inside the doubles' own storage, so
// that a reader needs no buffer of their narrow form beside its output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "interrupt.hpp"
#include "parallel.hpp"

namespace ttmex {

// Where count elements of Narrow (at most 8 bytes each) are read inside a column of count doubles
// so that widen_in_place can finish them there: at byte (8 - s)·count for elements of s bytes, so
// that they end where the column ends (its upper half for 4-byte elements, its start for 8-byte
// ones).
template <class Narrow>
std::byte* widening_landing(double* column, std::size_t count)
{
    static_assert(sizeof(Narrow) <= sizeof(double));
    return reinterpret_cast<std::byte*>(column) + (sizeof(double) - sizeof(Narrow)) * count;
}

// Turns count elements of Narrow at from into the doubles at to, to[i] = widen(element i, i),
// upwards, in blocks between polls for the user's interrupt on the calling thread, on up to
// threads.count threads, each element as on one. from lies apart from the doubles or where
// widening_landing puts it; memcpy moves the bytes, since one storage is seen as both types.
//
// In place, with elements of s bytes at offset o = (8 - s)·count: element i is loaded from bytes
// [o + s·i, o + s·i + s) and stored to [8i, 8i + 8). On one thread every load comes before any
// store that reaches its bytes, since store i ends at 8i + 8 <= o + s·(i + 1), where the next
// load starts, exactly when (8 - s)·(i + 1) <= (8 - s)·count, true for every i < count. On a
// team the chunks of a block run at once, so a block [b, e) may only store below the first byte
// it loads: 8e <= o + s·b. Elements of 8 bytes (o = 0) are each loaded from, and stored to,
// their own bytes alone, which needs no limit.
template <class Narrow, class Widen>
void widen_in_place(const std::byte* from, double* to, std::size_t count, Threads threads,
                    const InterruptPoll& poll, Widen widen)
{
    constexpr std::size_t narrow = sizeof(Narrow);
    constexpr std::size_t wide = sizeof(double);
    static_assert(narrow <= wide);
    auto* out = reinterpret_cast<std::byte*>(to);
    const bool overlaps = narrow < wide && from >= out && from < out + wide * count;
    const std::size_t offset = overlaps ? static_cast<std::size_t>(from - out) : 0;
    const auto limit = [&](std::size_t begin, std::size_t end) {
        if (!overlaps) return end;
        return std::min(end, std::max(begin + 1, (offset + narrow * begin) / wide));
    };
    sweep_in_blocks(count, threads, poll, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            Narrow value;
            std::memcpy(&value, from + narrow * i, narrow);
            const double widened = widen(value, i);
            std::memcpy(out + wide * i, &widened, wide);
        }
    }, limit);
}

// As above, each element converted exactly into its double.
template <class Narrow>
void widen_in_place(const std::byte* from, double* to, std::size_t count, Threads threads,
                    const InterruptPoll& poll)
{
    widen_in_place<Narrow>(from, to, count, threads, poll,
                           [](Narrow value, std::size_t) { return static_cast<double>(value); });
}

}  // namespace ttmex
