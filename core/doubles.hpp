// A view of a column of doubles, real or complex, over buffers someone else owns: what the host
// layer reads and makes, what the batch of systems, the payload conversions and the Python
// binding pass around.
#pragma once

#include <cstddef>
#include <type_traits>

namespace ttmex {

// count elements: element i has its real part at real[i * step] and, when complex, its imaginary
// part at imag[i * step]. The parts lie apart with step 1 (MEX's two arrays) or interleave with
// step 2 (imag = real + 1: Octave's own arrays, NumPy's complex numbers, LAPACK's and the TT
// file's layout). imag is null for a real column, whose values are dense, step 1. Value is
// `const double` for a column that is only read, `double` for one that is written.
template <class Value>
struct DoublesView {
    Value* real = nullptr;
    Value* imag = nullptr;
    std::size_t count = 0;
    std::size_t step = 1;

    // A written column is also one that can be read.
    operator DoublesView<const Value>() const
        requires(!std::is_const_v<Value>)
    {
        return {real, imag, count, step};
    }
};

using Doubles = DoublesView<const double>;
using DoublesOut = DoublesView<double>;

// The view of count elements at data, complex ones with interleaved parts.
template <class Value>
DoublesView<Value> interleaved(Value* data, std::size_t count, bool complex)
{
    if (complex) return {data, data + 1, count, 2};
    return {data, nullptr, count, 1};
}

}  // namespace ttmex
