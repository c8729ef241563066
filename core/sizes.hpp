// Products of sizes, checked in one place: a count of elements that wraps around would allocate too little and
// let a copy run past its buffer.
#pragma once

#include <cstddef>
#include <limits>
#include <new>

namespace ttmex {

// a * b into product when it fits in size_t; false, with product untouched, when it would wrap.
[[nodiscard]] inline bool checked_product(std::size_t a, std::size_t b, std::size_t& product)
{
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return false;
    product = a * b;
    return true;
}

// Count of doubles in a rows x cols array; throws std::bad_alloc when no allocation of that many
// doubles could succeed, so that an absurd size fails as memory rather than wrapping.
inline std::size_t array_elements(std::size_t rows, std::size_t cols)
{
    // The most doubles a std::vector can hold; beyond it the allocation could not succeed anyway.
    constexpr std::size_t most = std::numeric_limits<std::ptrdiff_t>::max() / sizeof(double);
    std::size_t elements = 0;
    if (!checked_product(rows, cols, elements) || elements > most) throw std::bad_alloc();
    return elements;
}

}  // namespace ttmex
