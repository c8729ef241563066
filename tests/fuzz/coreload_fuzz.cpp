// libFuzzer target of the TT file reader: any bytes, as a file, are either refused with exactly
// one reported line, or loaded into contents that agree with the file's own sections.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coreload_kernel.hpp"

namespace {

using ttmex::TtContents;

void require(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "coreload_fuzz: %s\n", what);
    std::abort();
}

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
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = write(fd, data + done, size - done);
            require(n > 0, "writing the memory file failed");
            done += static_cast<std::size_t>(n);
        }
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
    require(c.datatype == static_cast<std::int8_t>(data[20]), "datatype is not the byte at 20");
    require(c.datatype >= 0 && c.datatype <= 3, "accepted an unknown datatype");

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
    const int element = ttmex::ttfile::element_bytes(c.datatype);
    const __int128 payload_bytes = count * element;
    require(payload_bytes <= 2147483647, "accepted a payload beyond the format's limit");
    require(result == static_cast<std::int64_t>(sizes_end + payload_bytes), "result is not the sections' size");
    require(static_cast<std::size_t>(result) <= size, "result exceeds the file's size");
    require(asked_bytes == static_cast<std::size_t>(payload_bytes), "destination asked for another size");
    if (payload_wanted)
        require(payload_bytes == 0 || std::memcmp(payload.data(), data + sizes_end, payload.size()) == 0,
                "payload differs from the file's bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const MemoryFile file(data, size);
    // Odd-sized inputs also exercise the caller that wants the sizes alone.
    const bool payload_wanted = size % 2 == 0;
    std::vector<std::uint8_t> payload;
    std::size_t asked = 0;
    int asked_times = 0;
    auto destination = [&](const TtContents&, std::size_t bytes) -> void* {
        ++asked_times;
        asked = bytes;
        if (!payload_wanted) return nullptr;
        payload.resize(bytes);
        return payload.data();
    };
    std::vector<std::string> lines;
    TtContents contents;
    const std::int64_t result = ttmex::coreload(file.path.c_str(), contents, destination,
                                                [&](const std::string& line) { lines.push_back(line); });
    if (result == -1) {
        require(lines.size() == 1, "a refusal did not report exactly one line");
        const std::string& line = lines[0];
        require(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
                "a refusal's report is not one line ending in a newline");
        require(asked_times == 0, "the payload's destination was asked for before a refusal");
        return 0;
    }
    require(lines.empty(), "an accepted file reported a line");
    require(asked_times == 1, "the payload's destination was not asked for exactly once");
    check_accepted(data, size, contents, result, asked, payload, payload_wanted);
    return 0;
}
