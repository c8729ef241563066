#include "coreload_kernel.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace ttmex {
namespace {

using ttfile::LayoutProblem;

// Reads a file's sections in order. The first read takes the file's first bytes in one call, so
// a small file costs a single read; each section is then served from those bytes first and from
// the file after them.
struct SectionReader {
    int fd;
    const char* filename;
    const Report& report;
    std::array<char, 16384> head;
    std::size_t head_size = 0;
    std::size_t head_used = 0;
};

void report_cut(const char* filename, const char* section, const Report& report)
{
    report(format_line("The file %s ends before its %s\n", filename, section));
}

void report_read_error(const SectionReader& in)
{
    in.report(format_line("The file %s could not be read: %s\n", in.filename, std::strerror(errno)));
}

bool read_head(SectionReader& in, std::int64_t file_length)
{
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(file_length, static_cast<std::int64_t>(in.head.size())));
    const std::int64_t got = ttfile::read_all(in.fd, in.head.data(), wanted);
    if (got < 0) {
        report_read_error(in);
        return false;
    }
    in.head_size = static_cast<std::size_t>(got);
    return true;
}

// Takes exactly length bytes of the named section; reports a failed or short read.
bool take(SectionReader& in, void* data, std::size_t length, const char* section)
{
    const std::size_t from_head = std::min(length, in.head_size - in.head_used);
    if (from_head > 0) std::memcpy(data, in.head.data() + in.head_used, from_head);
    in.head_used += from_head;
    std::size_t have = from_head;
    if (have < length) {
        const std::int64_t got = ttfile::read_all(in.fd, static_cast<char*>(data) + have, length - have);
        if (got < 0) {
            report_read_error(in);
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    if (have < length) {
        report_cut(in.filename, section, in.report);
        return false;
    }
    return true;
}

}  // namespace

std::int64_t coreload(const char* filename, TtContents& contents,
                      const PayloadDestination& destination, const Report& report)
{
    // O_NONBLOCK: opening a FIFO that nobody writes would otherwise wait for ever, and the host
    // with it. It is refused below as not a regular file; reads of a regular file ignore the flag.
    ttfile::FileDescriptor file(::open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) {
        report(format_line("The file %s can not be opened\n", filename));
        return -1;
    }
    // Every section's size is checked against the file's length before anything is allocated
    // for it, so a short file claiming huge sizes costs nothing.
    struct stat status;
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        report(format_line("The file %s is not a regular file\n", filename));
        return -1;
    }
    const std::int64_t file_length = status.st_size;
    SectionReader in{file.fd, filename, report};
    if (!read_head(in, file_length)) return -1;

    ttfile::TtHeader& header = contents.header;
    if (!take(in, &header, ttfile::header_bytes, "header"))
        return -1;
    if (header.signature[0] != 'T' || header.signature[1] != 'T') {
        report(format_line("Not a QKR TT file %s\n", filename));
        return -1;
    }
    if (header.version != ttfile::format_version) {
        report(format_line("Wrong version of QKR TT file (current is 1), received %d\n",
                           static_cast<int>(header.version)));
        return -1;
    }
    // Only the low byte of the datatype field counts, taken as a signed code.
    std::int8_t datatype;
    std::memcpy(&datatype, reinterpret_cast<const char*>(&header) + offsetof(ttfile::TtHeader, datatype), 1);

    std::int32_t index_pair[2];
    if (!take(in, index_pair, ttfile::index_pair_bytes, "index pair"))
        return -1;
    const std::int64_t d = std::int64_t{index_pair[1]} - index_pair[0] + 1;
    if (d < 0 || d > ttfile::format_limit) {
        report(format_line("The file %s has an invalid index pair (%d, %d)\n", filename,
                           static_cast<int>(index_pair[0]), static_cast<int>(index_pair[1])));
        return -1;
    }
    const std::int64_t sizes_end = static_cast<std::int64_t>(ttfile::header_bytes) +
                                   ttfile::size_section_bytes(d);
    if (file_length < sizes_end) {
        report_cut(filename, file_length < sizes_end - 4 * (d + 1) ? "mode sizes" : "ranks", report);
        return -1;
    }
    contents.d = static_cast<std::int32_t>(d);
    contents.n.resize(static_cast<std::size_t>(d));
    contents.r.resize(static_cast<std::size_t>(d) + 1);
    // File order: the mode sizes come before the ranks.
    if (!take(in, contents.n.data(), 4 * contents.n.size(), "mode sizes") ||
        !take(in, contents.r.data(), 4 * contents.r.size(), "ranks"))
        return -1;

    if (!ttfile::check_datatype(datatype, report)) return -1;
    contents.datatype = datatype;
    ttfile::Layout layout;
    switch (ttfile::layout_of(contents.d, contents.r.data(), contents.n.data(),
                              ttfile::element_bytes(datatype), layout)) {
    case LayoutProblem::none:
        break;
    case LayoutProblem::negative_size:
        report(format_line("The file %s holds a negative rank or mode size\n", filename));
        return -1;
    case LayoutProblem::too_many_elements:
    case LayoutProblem::payload_too_large:
        report(format_line("The file %s holds more elements or payload bytes than a TT file can (%lld)\n",
                           filename, static_cast<long long>(ttfile::format_limit)));
        return -1;
    }
    contents.count = layout.count;
    if (file_length < layout.file_bytes) {
        report_cut(filename, "payload", report);
        return -1;
    }

    const auto payload_bytes = static_cast<std::size_t>(layout.payload_bytes);
    void* payload = destination(contents, payload_bytes);
    // A null destination takes the payload as checked: its length is already known to fit.
    if (payload != nullptr && !take(in, payload, payload_bytes, "payload")) return -1;
    file.close();  // read-only: nothing can be lost at close
    return layout.file_bytes;
}

}  // namespace ttmex
