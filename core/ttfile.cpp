#include "ttfile.hpp"

#include <cstring>

namespace ttmex::ttfile {
namespace {

// Sizes checked between two polls for the user's interrupt: a millisecond or so.
constexpr std::int64_t sizes_per_poll = std::int64_t{1} << 20;

// Sum over the cores of n_k * r_k * r_(k+1), exact, or any value above format_limit once it
// exceeds the limit, so that no product can overflow; 0 for d = 0. Sizes must not be negative.
// Polls for the user's interrupt between blocks of cores.
std::int64_t element_count(std::int32_t d, const std::int32_t* r, const std::int32_t* n,
                           const InterruptPoll& poll)
{
    std::int64_t count = 0;
    for (std::int64_t k = 0; k < d; ++k) {
        if (k % sizes_per_poll == 0) poll();
        // n_k * r_k is below 2^62; the third factor is checked against the room left.
        const std::int64_t face = std::int64_t{n[k]} * r[k];
        const std::int64_t depth = r[k + 1];
        if (depth != 0 && face > (format_limit - count) / depth) return format_limit + 1;
        count += face * depth;
    }
    return count;
}

}  // namespace

TtHeader make_header(ElementType type, std::int32_t d)
{
    TtHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.signature, "TT      ", sizeof header.signature);
    header.version = format_version;
    header.header_size = static_cast<std::int32_t>(header_bytes);
    header.datatype = code_of(type);
    header.first_index = 1;
    header.last_index = d;
    return header;
}

const char* element_type_name(ElementType type)
{
    switch (type) {
    case ElementType::real_double: return "real double";
    case ElementType::complex_double: return "complex double";
    case ElementType::real_single: return "real single";
    case ElementType::complex_single: return "complex single";
    }
    return "";
}

bool element_type_of(std::int32_t code, ElementType& type, const Report& report)
{
    if (code < 0 || code > 3) {
        report(format_line("Wrong datatype %d\n", static_cast<int>(code)));
        return false;
    }
    type = static_cast<ElementType>(code);
    return true;
}

LayoutProblem layout_of(std::int32_t d, const std::int32_t* r, const std::int32_t* n,
                        int element_size, Layout& layout, const InterruptPoll& poll)
{
    if (d < 0) return LayoutProblem::negative_size;
    // A 64-bit index: k reaches d, which may be the largest int32.
    for (std::int64_t k = 0; k <= d; ++k) {
        if (k % sizes_per_poll == 0) poll();
        if (r[k] < 0 || (k < d && n[k] < 0)) return LayoutProblem::negative_size;
    }
    layout.d = d;
    layout.count = element_count(d, r, n, poll);
    if (layout.count > format_limit) return LayoutProblem::too_many_elements;
    layout.payload_bytes = layout.count * element_size;
    if (layout.payload_bytes > format_limit) return LayoutProblem::payload_too_large;
    layout.size_bytes = size_section_bytes(d);
    layout.file_bytes = static_cast<std::int64_t>(header_bytes) + layout.size_bytes +
                        layout.payload_bytes;
    return LayoutProblem::none;
}

}  // namespace ttmex::ttfile
