#include "coresave_kernel.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace ttmex {

using ttfile::LayoutProblem;

bool plan_save(std::int32_t d, const std::int32_t* r, const std::int32_t* n, std::int32_t datatype,
               ttfile::Layout& layout, const Report& report)
{
    if (!ttfile::check_datatype(datatype, report)) return false;
    switch (ttfile::layout_of(d, r, n, ttfile::element_bytes(datatype), layout)) {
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

bool coresave(const char* filename, const ttfile::TtHeader& header, const ttfile::Layout& layout,
              const std::int32_t* r, const std::int32_t* n, const void* core, std::int64_t& bytes,
              const Report& report, const InterruptPoll& poll)
{
    // Without O_NONBLOCK, opening a FIFO that nobody reads would wait for ever, and the host with
    // it; this way the open fails. Writes then block as usual, on whatever was opened.
    ttfile::FileDescriptor file(
        ::open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644));
    const int flags = file.fd < 0 ? -1 : ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        report(format_line("The file %s can not be opened\n", filename));
        return false;
    }
    const auto d = static_cast<std::size_t>(layout.d);
    const std::int32_t index_pair[2] = {1, layout.d};
    // File order: the mode sizes come before the ranks.
    const bool written =
        ttfile::write_all(file.fd, &header, ttfile::header_bytes, poll) &&
        ttfile::write_all(file.fd, index_pair, ttfile::index_pair_bytes, poll) &&
        ttfile::write_all(file.fd, n, sizeof(std::int32_t) * d, poll) &&
        ttfile::write_all(file.fd, r, sizeof(std::int32_t) * (d + 1), poll) &&
        ttfile::write_all(file.fd, core, static_cast<std::size_t>(layout.payload_bytes), poll);
    if (!written) {
        report(format_line("The file %s could not be written: %s\n", filename, std::strerror(errno)));
        return false;
    }
    if (!file.close()) {
        report(format_line("The file %s could not be closed: %s\n", filename, std::strerror(errno)));
        return false;
    }
    bytes = layout.file_bytes;
    return true;
}

}  // namespace ttmex
