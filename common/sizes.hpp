// Products of sizes, checked: a count of elements that wraps around would allocate too little and
// let a copy run past its buffer.
#pragma once

#include <cstddef>
#include <limits>

namespace ttmex {

// a * b into product when it fits in size_t; false, with product untouched, when it would wrap.
inline bool checked_product(std::size_t a, std::size_t b, std::size_t& product)
{
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return false;
    product = a * b;
    return true;
}

}  // namespace ttmex
