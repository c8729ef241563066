// libFuzzer target of the TT file reader: any bytes, as a file, are either refused with exactly
// one reported line, or loaded into contents that agree with the file's own sections and a payload
// that unpacks into the very values its bytes hold.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ttread.hpp"

namespace {

using ttmex::TtContents;

// Stays active in builds that define NDEBUG, unlike assert, and aborts so that libFuzzer keeps the
// input as a crash.
void require(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "coreload_fuzz: %s\n", what);
    std::abort();
}

// Does no bounds check: the caller must already know that offset + 4 lies within the data. The
// copy through memcpy allows any alignment, and the value is read in the host's byte order.
std::int32_t int32_at(const std::uint8_t* data, std::size_t offset)
{
    std::int32_t v;
    std::memcpy(&v, data + offset, 4);
    return v;
}

// The file held in memory, named through /proc so that the reader opens it as any path.
struct MemoryFile {
    int fd;
    std::string path;
    MemoryFile(const std::uint8_t* data, std::size_t size) : fd(memfd_create("tt", MFD_CLOEXEC))
    {
        require(fd >= 0, "memfd_create failed");
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // empty input skips the loop and leaves an empty file.
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = write(fd, data + done, size - done);
            require(n > 0, "writing the memory file failed");
            done += static_cast<std::size_t>(n);
        }
        // The path resolves only while fd is open, so the object must outlive every open of it.
        // Opening it gives a fresh file offset at 0, although fd itself now stands at the end.
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() { close(fd); }
};

// What the reader must have found in a file it accepted, computed from the bytes alone.
void check_accepted(const std::uint8_t* data, std::size_t size, const TtContents& c,
                    std::int64_t result, std::size_t asked_bytes, const std::vector<std::uint8_t>& payload,
                    bool payload_wanted)
{
    require(size >= 140, "accepted a file shorter than header and index pair");
    require(std::memcmp(&c.header, data, 128) == 0, "header differs from the file's first bytes");
    require(data[0] == 'T' && data[1] == 'T', "accepted a wrong signature");
    require(int32_at(data, 8) == 1, "accepted a wrong version");
    require(static_cast<std::int8_t>(c.type) == static_cast<std::int8_t>(data[20]), "datatype is not the byte at 20");
    require(static_cast<int>(c.type) >= 0 && static_cast<int>(c.type) <= 3, "accepted an unknown datatype");

    const std::int64_t d = std::int64_t{int32_at(data, 132)} - int32_at(data, 128) + 1;
    require(c.d == d, "d differs from the index pair");
    require(c.n.size() == static_cast<std::size_t>(d), "n does not hold d values");
    require(c.r.size() == static_cast<std::size_t>(d) + 1, "r does not hold d+1 values");
    const std::size_t sizes_end = 136 + 8 * static_cast<std::size_t>(d) + 4;
    require(sizes_end <= size, "accepted sizes beyond the end of the file");
    __int128 count = 0;
    for (std::size_t k = 0; k < c.n.size(); ++k) {
        require(c.n[k] == int32_at(data, 136 + 4 * k), "mode size differs from the file");
        require(c.n[k] >= 0, "accepted a negative mode size");
    }
    for (std::size_t k = 0; k < c.r.size(); ++k) {
        require(c.r[k] == int32_at(data, 136 + 4 * (c.n.size() + k)), "rank differs from the file");
        require(c.r[k] >= 0, "accepted a negative rank");
    }
    for (std::size_t k = 0; k < c.n.size(); ++k) count += __int128{c.n[k]} * c.r[k] * c.r[k + 1];
    require(count == c.count, "count is not the sum of the cores' sizes");
    const int element = ttmex::ttfile::element_bytes(c.type);
    const __int128 payload_bytes = count * element;
    require(payload_bytes <= 2147483647, "accepted a payload beyond the format's limit");
    require(result == static_cast<std::int64_t>(sizes_end + payload_bytes), "result is not the sections' size");
    require(static_cast<std::size_t>(result) <= size, "result exceeds the file's size");
    require(asked_bytes == static_cast<std::size_t>(payload_bytes), "destination asked for another size");
    if (payload_wanted)
        require(payload_bytes == 0 || std::memcmp(payload.data(), data + sizes_end, payload.size()) == 0,
                "payload differs from the file's bytes");
}

// The payload as the Octave entry and the Python module read it (read_core, landed inside the
// column and unpacked there where the element type allows), into parts apart or, for a complex
// file, interleaved parts, must give each element's parts exactly as the bytes hold them.
void check_read_core(const std::string& path, const std::vector<std::uint8_t>& payload, bool interleaved)
{
    std::vector<std::string> lines;
    const auto report = [&](const std::string& line) { lines.push_back(line); };
    ttmex::TtSource source;
    require(ttmex::open_tt(path.c_str(), source, report, ttmex::no_interrupt), "an accepted file was refused again");
    const ttmex::ttfile::ElementType type = source.contents.type;
    const auto count = static_cast<std::size_t>(source.contents.count);
    const bool single = ttmex::ttfile::is_single(type), complex = ttmex::ttfile::is_complex(type);
    const std::size_t step = complex && interleaved ? 2 : 1;
    // At least one double each, so that the interleaved imaginary parts start inside the column.
    std::vector<double> real(std::max<std::size_t>(step * count, 1)), imag(std::max<std::size_t>(count, 1));
    double* imag_at = !complex ? nullptr : step == 2 ? real.data() + 1 : imag.data();
    const ttmex::DoublesOut column{real.data(), imag_at, count, step};
    require(ttmex::read_core(source, column, ttmex::Threads{}, report, ttmex::no_interrupt),
            "an accepted core was not read");
    require(lines.empty(), "reading an accepted core reported a line");
    const std::size_t part = single ? 4 : 8;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* at = payload.data() + (complex ? 2 : 1) * part * i;
        double re = 0, im = 0;
        if (single) {
            float f[2];
            std::memcpy(f, at, complex ? 8 : 4);
            re = f[0];
            if (complex) im = f[1];
        } else {
            std::memcpy(&re, at, 8);
            if (complex) std::memcpy(&im, at + 8, 8);
        }
        require(std::memcmp(&real[step * i], &re, 8) == 0, "a read real part differs from the payload");
        if (complex)
            require(std::memcmp(step == 2 ? &real[step * i + 1] : &imag[i], &im, 8) == 0,
                    "a read imaginary part differs from the payload");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const MemoryFile file(data, size);
    // Odd-sized inputs also exercise the caller that wants the sizes alone (ttinfo).
    const bool payload_wanted = size % 2 == 0;
    std::vector<std::string> lines;
    const auto report = [&](const std::string& line) { lines.push_back(line); };
    ttmex::TtSource source;
    if (!ttmex::open_tt(file.path.c_str(), source, report, ttmex::no_interrupt)) {
        require(lines.size() == 1, "a refusal did not report exactly one line");
        const std::string& line = lines[0];
        require(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
                "a refusal's report is not one line ending in a newline");
        require(source.problem != ttmex::TtProblem::none, "a refusal named no problem");
        return 0;
    }
    require(lines.empty(), "an accepted file reported a line");
    require(source.problem == ttmex::TtProblem::none, "an accepted file named a problem");
    std::vector<std::uint8_t> payload;
    const auto payload_bytes = static_cast<std::size_t>(source.layout.payload_bytes);
    if (payload_wanted) {
        payload.resize(payload_bytes);
        require(ttmex::read_payload(source, payload.data(), ttmex::Threads{}, report, ttmex::no_interrupt), "an accepted payload was not read");
        require(lines.empty(), "reading an accepted payload reported a line");
    }
    check_accepted(data, size, source.contents, source.layout.file_bytes, payload_bytes, payload,
                   payload_wanted);
    // Complex cores come interleaved on every other input that reads its payload.
    if (payload_wanted) check_read_core(file.path, payload, size % 4 == 0);
    return 0;
}
