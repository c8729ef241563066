// The TT file: its 128-byte header record, the element-type table, the element count and the
// format's size limits, shared in source by the writer and the reader.
//
// Layout, all integers int32 little-endian:
//   0    TtHeader (128 bytes)
//   128  index pair: first_index, last_index (d = last - first + 1)
//   136  mode sizes n_1 ... n_d
//   ...  ranks r_1 ... r_(d+1)
//   ...  payload: count elements in the layout of the datatype code, nothing after it
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "interrupt.hpp"
#include "report.hpp"

namespace ttmex::ttfile {

static_assert(std::endian::native == std::endian::little,
              "TT files are little-endian and are read and written in place");

struct TtHeader {
    char signature[8];          // "TT" and six spaces, no terminator
    std::int32_t version;       // 1
    std::int32_t reserved_12;
    std::int32_t header_size;   // 128
    std::int32_t datatype;      // element-type code; readers take its low byte only
    std::int32_t reserved_24;
    std::int32_t reserved_28;
    std::uint8_t reserved_32[64];
    std::int32_t first_index;   // copy of the index pair, not used by readers
    std::int32_t reserved_100;
    std::int32_t last_index;
    std::uint8_t reserved_108[20];
};
static_assert(sizeof(TtHeader) == 128);
static_assert(offsetof(TtHeader, datatype) == 20);
static_assert(offsetof(TtHeader, first_index) == 96);
static_assert(offsetof(TtHeader, last_index) == 104);

constexpr std::size_t header_bytes = sizeof(TtHeader);
constexpr std::size_t index_pair_bytes = 2 * sizeof(std::int32_t);
constexpr std::int32_t format_version = 1;

// Counts and byte sizes in a TT file are int32: no count or payload may exceed this.
constexpr std::int64_t format_limit = std::numeric_limits<std::int32_t>::max();

// The type of a payload's elements: binary64 or binary32 numbers (the host's double and float),
// real or complex, a complex element being its real part followed by its imaginary part. Its
// value is the header's code for it, 2 * single + complex.
enum class ElementType : std::int8_t {
    real_double = 0,
    complex_double = 1,
    real_single = 2,
    complex_single = 3,
};

constexpr ElementType element_type(bool single, bool complex)
{
    return static_cast<ElementType>(2 * (single ? 1 : 0) + (complex ? 1 : 0));
}

constexpr bool is_single(ElementType type) { return static_cast<int>(type) >= 2; }
constexpr bool is_complex(ElementType type) { return static_cast<int>(type) % 2 == 1; }

// Bytes per element: 8, 16, 4 and 8.
constexpr int element_bytes(ElementType type)
{
    const int part = is_single(type) ? static_cast<int>(sizeof(float)) : static_cast<int>(sizeof(double));
    return is_complex(type) ? 2 * part : part;
}

// "real double", "complex double", "real single" or "complex single".
const char* element_type_name(ElementType type);

// The header's code of an element type.
constexpr std::int32_t code_of(ElementType type) { return static_cast<std::int32_t>(type); }

// Code 2p + c for precision p (1 for single) and c = 1 for complex elements, which names an
// element type for p = 0 or 1 alone.
constexpr std::int32_t datatype_code(std::int32_t precision, bool complex)
{
    return 2 * precision + (complex ? 1 : 0);
}

// The element type of a code 0 to 3; false for any other code, after reporting
// "Wrong datatype %d".
[[nodiscard]] bool element_type_of(std::int32_t code, ElementType& type, const Report& report);

// The header the writer puts in front of a tensor with d cores of the given element type.
TtHeader make_header(ElementType type, std::int32_t d);

// The sizes of one tensor's file sections.
struct Layout {
    std::int32_t d = 0;              // cores
    std::int64_t count = 0;          // elements in the payload
    std::int64_t size_bytes = 0;     // index pair, mode sizes and ranks
    std::int64_t payload_bytes = 0;  // count times the element size
    std::int64_t file_bytes = 0;     // the whole file
};

enum class LayoutProblem { none, negative_size, too_many_elements, payload_too_large };

// The sections of a tensor with d >= 0 cores and the given sizes and element size, or the first
// reason why the format cannot hold it. Polls for the user's interrupt between blocks of sizes.
LayoutProblem layout_of(std::int32_t d, const std::int32_t* r, const std::int32_t* n,
                        int element_size, Layout& layout, const InterruptPoll& poll = no_interrupt);

// Bytes of the index pair, mode sizes and ranks for d cores.
constexpr std::int64_t size_section_bytes(std::int64_t d)
{
    constexpr auto size = static_cast<std::int64_t>(sizeof(std::int32_t));
    return static_cast<std::int64_t>(index_pair_bytes) + size * d + size * (d + 1);
}

}  // namespace ttmex::ttfile
