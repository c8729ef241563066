#include "coresave_kernel.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace ttmex {

using ttfile::LayoutProblem;

bool check_layout(std::int32_t d, const std::int32_t* r, const std::int32_t* n, int element_size,
                  ttfile::Layout& layout, const Report& report)
{
    switch (ttfile::layout_of(d, r, n, element_size, layout)) {
    case LayoutProblem::none:
        return true;
    case LayoutProblem::negative_size:
        report("d, the ranks and the mode sizes must not be negative\n");
        break;
    case LayoutProblem::too_many_elements:
        report(format_line("The cores hold more than %lld elements, the most a TT file can hold\n",
                           static_cast<long long>(ttfile::format_limit)));
        break;
    case LayoutProblem::payload_too_large:
        report(format_line("The payload of %lld bytes exceeds %lld, the most a TT file can hold\n",
                           static_cast<long long>(layout.payload_bytes),
                           static_cast<long long>(ttfile::format_limit)));
        break;
    }
    return false;
}

std::int64_t coresave(const char* filename, const ttfile::TtHeader& header, std::int32_t d,
                      const std::int32_t* r, const std::int32_t* n, const void* core,
                      const Report& report)
{
    if (!ttfile::check_datatype(header.datatype, report)) return -1;
    ttfile::Layout layout;
    if (!check_layout(d, r, n, ttfile::element_bytes(header.datatype), layout, report)) return -1;

    // Without O_NONBLOCK, opening a FIFO that nobody reads would wait for ever, and the host with
    // it; this way the open fails. Writes then block as usual, on whatever was opened.
    ttfile::FileDescriptor file(
        ::open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644));
    const int flags = file.fd < 0 ? -1 : ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        report(format_line("The file %s can not be opened\n", filename));
        return -1;
    }
    const std::int32_t index_pair[2] = {1, d};
    // File order: the mode sizes come before the ranks.
    const bool written =
        ttfile::write_all(file.fd, &header, ttfile::header_bytes) &&
        ttfile::write_all(file.fd, index_pair, ttfile::index_pair_bytes) &&
        ttfile::write_all(file.fd, n, 4 * static_cast<std::size_t>(d)) &&
        ttfile::write_all(file.fd, r, 4 * (static_cast<std::size_t>(d) + 1)) &&
        ttfile::write_all(file.fd, core, static_cast<std::size_t>(layout.payload_bytes));
    if (!written) {
        report(format_line("The file %s could not be written: %s\n", filename, std::strerror(errno)));
        return -1;
    }
    if (!file.close()) {
        report(format_line("The file %s could not be closed: %s\n", filename, std::strerror(errno)));
        return -1;
    }
    return layout.file_bytes;
}

}  // namespace ttmex
