// Saving and loading TT files in the tests, as the entries do it: plan then write, open then read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ttread.hpp"
#include "ttwrite.hpp"

namespace ttmex::testing {

// The element type of a code 0 to 3, for tables of cases over the codes.
constexpr ttfile::ElementType type_of(std::int32_t code) { return static_cast<ttfile::ElementType>(code); }

// The writer's header of a tensor with d cores, any code in its datatype field, a wrong one too.
inline ttfile::TtHeader header_of(std::int32_t code, std::int32_t d)
{
    ttfile::TtHeader header = ttfile::make_header(ttfile::ElementType::real_double, d);
    header.datatype = code;
    return header;
}

// Plans the tensor for the header's element type and writes it: the file's size, or -1 after a
// reported line.
inline std::int64_t save_tt(const char* filename, const ttfile::TtHeader& header, std::int32_t d,
                            const std::int32_t* r, const std::int32_t* n, const void* core,
                            const Report& report)
{
    ttfile::Layout layout;
    ttfile::ElementType type;
    if (!ttfile::element_type_of(header.datatype, type, report) || !plan_save(d, r, n, type, layout, report))
        return -1;
    return coresave(filename, header, layout, r, n, core, report, no_interrupt).bytes;
}

// The buffer for a validated file's payload; null reads only the first phase.
using PayloadBuffer = std::function<void*(const TtContents& contents, std::size_t payload_bytes)>;

// Opens and validates the file, then reads the payload where `buffer` says: the size of the
// file's sections, or -1 after a reported line.
inline std::int64_t load_tt(const char* filename, TtContents& contents, const PayloadBuffer& buffer,
                            const Report& report, Threads threads = {})
{
    TtSource source;
    if (!open_tt(filename, source, report, no_interrupt)) return -1;
    contents = source.contents;
    void* payload = buffer(contents, static_cast<std::size_t>(source.layout.payload_bytes));
    if (payload != nullptr && !read_payload(source, payload, threads, report, no_interrupt)) return -1;
    return source.layout.file_bytes;
}

}  // namespace ttmex::testing
