#include "ttread.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include "memory.hpp"
#include "payload.hpp"
#include "widen.hpp"

namespace ttmex {
namespace {

using ttfile::LayoutProblem;

bool refuse(TtSource& in, TtProblem problem, const std::string& line, const Report& report)
{
    in.problem = problem;
    report(line);
    return false;
}

bool refuse_cut(TtSource& in, const char* section, const Report& report)
{
    return refuse(in, TtProblem::cut_short,
                  format_line("The file %s ends before its %s\n", in.filename.c_str(), section),
                  report);
}

bool refuse_read_error(TtSource& in, const Report& report)
{
    in.error_number = errno;
    return refuse(in, TtProblem::read_failed,
                  format_line("The file %s could not be read: %s\n", in.filename.c_str(),
                              std::strerror(in.error_number)),
                  report);
}

bool read_head(TtSource& in, const Report& report, const InterruptPoll& poll)
{
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(in.file_length, static_cast<std::int64_t>(in.head.size())));
    const std::int64_t got = file_io::read_all(in.file.fd, in.head.data(), wanted, poll);
    if (got < 0) return refuse_read_error(in, report);
    in.head_size = static_cast<std::size_t>(got);
    return true;
}

// Takes exactly length bytes of the named section; reports a failed or short read.
bool take(TtSource& in, void* data, std::size_t length, const char* section, const Report& report,
          const InterruptPoll& poll)
{
    const std::size_t from_head = std::min(length, in.head_size - in.head_used);
    if (from_head > 0) std::memcpy(data, in.head.data() + in.head_used, from_head);
    in.head_used += from_head;
    std::size_t have = from_head;
    if (have < length) {
        const std::int64_t got =
            file_io::read_all(in.file.fd, static_cast<char*>(data) + have, length - have, poll);
        if (got < 0) return refuse_read_error(in, report);
        have += static_cast<std::size_t>(got);
    }
    if (have < length) return refuse_cut(in, section, report);
    return true;
}

// Takes count int32 values of the named section into values, grown block by block: zeroing
// fresh memory costs about as much as reading into it, and a block of each lies between polls.
bool take_into(TtSource& in, std::vector<std::int32_t>& values, std::size_t count, const char* section,
               const Report& report, const InterruptPoll& poll)
{
    constexpr std::size_t block = std::size_t{1} << 22;
    values.clear();
    values.reserve(count);
    for (std::size_t done = 0; done < count;) {
        poll();
        const std::size_t length = std::min(block, count - done);
        values.resize(done + length);
        if (!take(in, values.data() + done, sizeof(std::int32_t) * length, section, report, poll))
            return false;
        done += length;
    }
    return true;
}

}  // namespace

bool open_tt(const char* filename, TtSource& in, const Report& report, const InterruptPoll& poll)
{
    return open_tt(filename, in, SizeColumnsFor{}, report, poll);
}

bool open_tt(const char* filename, TtSource& in, const SizeColumnsFor& size_columns,
             const Report& report, const InterruptPoll& poll)
{
    in.filename = filename;
    const auto refuse_open = [&](int error_number) {
        in.error_number = error_number;
        return refuse(in, TtProblem::cannot_open,
                      format_line("The file %s can not be opened\n", filename), report);
    };
    const auto refuse_irregular = [&](const struct stat& status) {
        in.error_number = S_ISDIR(status.st_mode) ? EISDIR : 0;
        return refuse(in, TtProblem::not_regular,
                      format_line("The file %s is not a regular file\n", filename), report);
    };
    // A pipe or device is refused before it is opened: opening one can release a writer that
    // waits on it (whose bytes would then be lost) or wait for ever itself.
    struct stat named;
    if (::stat(filename, &named) != 0) return refuse_open(errno);
    if (!S_ISREG(named.st_mode)) return refuse_irregular(named);
    // O_NONBLOCK and O_NOCTTY: should the path have been replaced by a FIFO or a terminal since,
    // the open neither waits nor takes it over; it is then refused below.
    in.file.reset(::open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (in.file.fd < 0) return refuse_open(errno);
    // Every section's size is checked against the file's length before anything is allocated
    // for it, so a short file claiming huge sizes costs nothing.
    struct stat status;
    if (::fstat(in.file.fd, &status) != 0) return refuse_open(errno);
    if (!S_ISREG(status.st_mode)) return refuse_irregular(status);
    in.file_length = status.st_size;
    if (!read_head(in, report, poll)) return false;

    TtContents& contents = in.contents;
    ttfile::TtHeader& header = contents.header;
    if (!take(in, &header, ttfile::header_bytes, "header", report, poll)) return false;
    if (header.signature[0] != 'T' || header.signature[1] != 'T')
        return refuse(in, TtProblem::not_tt, format_line("Not a QKR TT file %s\n", filename), report);
    if (header.version != ttfile::format_version)
        return refuse(in, TtProblem::wrong_version,
                      format_line("Wrong version of QKR TT file (current is 1), received %d\n",
                                  static_cast<int>(header.version)),
                      report);
    // Only the low byte of the datatype field counts, taken as a signed code.
    std::int8_t datatype;
    std::memcpy(&datatype,
                reinterpret_cast<const char*>(&header) + offsetof(ttfile::TtHeader, datatype),
                sizeof datatype);

    std::int32_t index_pair[2];
    if (!take(in, index_pair, ttfile::index_pair_bytes, "index pair", report, poll)) return false;
    const std::int64_t d = std::int64_t{index_pair[1]} - index_pair[0] + 1;
    if (d < 0 || d > ttfile::format_limit)
        return refuse(in, TtProblem::invalid_index_pair,
                      format_line("The file %s has an invalid index pair (%d, %d)\n", filename,
                                  static_cast<int>(index_pair[0]), static_cast<int>(index_pair[1])),
                      report);
    constexpr auto size = static_cast<std::int64_t>(sizeof(std::int32_t));
    const std::int64_t sizes_end =
        static_cast<std::int64_t>(ttfile::header_bytes) + ttfile::size_section_bytes(d);
    if (in.file_length < sizes_end)
        return refuse_cut(in, in.file_length < sizes_end - size * (d + 1) ? "mode sizes" : "ranks",
                          report);
    contents.d = static_cast<std::int32_t>(d);
    // The sizes are read straight into their storage, the caller's columns or the contents, and
    // checked there: nothing else holds them.
    // File order: the mode sizes come before the ranks.
    const auto cores = static_cast<std::size_t>(d);
    SizeColumns columns;
    std::int32_t* n = nullptr;
    std::int32_t* r = nullptr;
    if (size_columns) {
        columns = size_columns(contents.d);
        n = reinterpret_cast<std::int32_t*>(widening_landing<std::int32_t>(columns.n, cores));
        r = reinterpret_cast<std::int32_t*>(widening_landing<std::int32_t>(columns.r, cores + 1));
        if (!take(in, n, sizeof(std::int32_t) * cores, "mode sizes", report, poll) ||
            !take(in, r, sizeof(std::int32_t) * (cores + 1), "ranks", report, poll))
            return false;
    } else {
        if (!take_into(in, contents.n, cores, "mode sizes", report, poll) ||
            !take_into(in, contents.r, cores + 1, "ranks", report, poll))
            return false;
        n = contents.n.data();
        r = contents.r.data();
    }

    if (!ttfile::element_type_of(datatype, contents.type, report)) {
        in.problem = TtProblem::wrong_datatype;
        return false;
    }
    switch (ttfile::layout_of(contents.d, r, n, ttfile::element_bytes(contents.type), in.layout, poll)) {
    case LayoutProblem::none:
        break;
    case LayoutProblem::negative_size:
        return refuse(in, TtProblem::negative_size,
                      format_line("The file %s holds a negative rank or mode size\n", filename),
                      report);
    case LayoutProblem::too_many_elements:
    case LayoutProblem::payload_too_large:
        return refuse(in, TtProblem::beyond_limits,
                      format_line("The file %s holds more elements or payload bytes than a TT file "
                                  "can (%lld)\n",
                                  filename, static_cast<long long>(ttfile::format_limit)),
                      report);
    }
    contents.count = in.layout.count;
    if (in.file_length < in.layout.file_bytes) return refuse_cut(in, "payload", report);
    if (size_columns) {
        // On the calling thread alone, polling between blocks.
        widen_in_place<std::int32_t>(reinterpret_cast<const std::byte*>(n), columns.n, cores,
                                     Threads{1}, poll);
        widen_in_place<std::int32_t>(reinterpret_cast<const std::byte*>(r), columns.r, cores + 1,
                                     Threads{1}, poll);
    }
    return true;
}

bool read_payload(TtSource& in, void* payload, Threads threads, const Report& report,
                  const InterruptPoll& poll)
{
    // What the first read brought of the payload, then the rest at its place in the file, piece
    // by piece into pages faulted just before.
    const auto length = static_cast<std::size_t>(in.layout.payload_bytes);
    const std::size_t from_head = std::min(length, in.head_size - in.head_used);
    if (from_head > 0) std::memcpy(payload, in.head.data() + in.head_used, from_head);
    in.head_used += from_head;
    const std::int64_t start = in.layout.file_bytes - in.layout.payload_bytes + static_cast<std::int64_t>(from_head);
    char* const rest = static_cast<char*>(payload) + from_head;
    // The first piece in the payload's order that failed or came short, and the failure's errno
    // (0: the file ended), as a read of the whole payload in one thread would find it.
    std::mutex failed_lock;
    std::size_t first_failed = length;
    int error_number = 0;
    const bool read = memory::fill_fresh_buffer(
        rest, length - from_head, threads, poll, [&](std::size_t begin, std::size_t end) {
            // One thread per piece, and polls only between rounds, on the calling thread.
            const std::int64_t got = file_io::pread_all(in.file.fd, rest + begin, end - begin,
                                                        start + static_cast<std::int64_t>(begin),
                                                        Threads{1}, no_interrupt);
            if (got == static_cast<std::int64_t>(end - begin)) return true;
            const int failure = got < 0 ? errno : 0;
            const std::lock_guard lock(failed_lock);
            if (begin < first_failed) {
                first_failed = begin;
                error_number = failure;
            }
            return false;
        });
    if (!read && error_number != 0) {
        errno = error_number;
        return refuse_read_error(in, report);
    }
    if (!read) return refuse_cut(in, "payload", report);
    in.file.close();  // read-only: nothing can be lost at close
    return true;
}

bool read_core(TtSource& in, const DoublesOut& column, Threads threads, const Report& report,
               const InterruptPoll& poll)
{
    std::unique_ptr<std::byte[]> buffer;
    std::byte* landing = payload::landing_to_load(column, in.contents.type, buffer);
    // Fresh pages, onto huge pages where the system allows: filling them is dominated by their
    // first-touch faults. The read chooses the pages of what it lands in; the columns that the
    // unpacking fills take the advice.
    if (landing != reinterpret_cast<std::byte*>(column.real))
        memory::advise_fresh_buffer(column.real, sizeof(double) * column.step * column.count);
    if (column.imag != nullptr && column.step == 1)
        memory::advise_fresh_buffer(column.imag, sizeof(double) * column.count);
    if (!read_payload(in, landing, threads, report, poll)) return false;
    payload::unpack(landing, in.contents.type, column, threads, poll);
    return true;
}

}  // namespace ttmex
