// The largest tensor the format holds goes through the writer and the reader whole, and one
// element more is refused before anything is written. A single read or write of that size stops
// short of 2 GiB on Linux, so the round trip shows that the I/O loops go on after short transfers.
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ttread.hpp"
#include "tt_io.hpp"
#include "temp_files.hpp"

namespace ttmex {
namespace {

// Real singles: 4 bytes each, so the largest payload is the largest multiple of 4 below 2^31.
constexpr std::int32_t max_count = 536870911;  // 2147483644 payload bytes
constexpr std::size_t max_payload = std::size_t{4} * max_count;

std::int64_t memory_available_bytes()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::int64_t kib = 0;
    while (meminfo >> key >> kib) {
        if (key == "MemAvailable:") return kib * 1024;
        meminfo.ignore(256, '\n');
    }
    return 0;
}

std::int64_t disk_available_bytes(const std::string& dir)
{
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) return 0;
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

// A read-only view of `bytes` bytes that repeats one small pattern page after page, so the
// source of the largest payload costs a megabyte of memory. The period is not a divisor of the
// 1 GiB that one transfer moves at most, so a chunk written twice or at the wrong place shows.
struct RepeatingView {
    static constexpr std::size_t period = 257 * 4096;
    int fd = -1;
    char* base = nullptr;
    std::size_t mapped = 0;

    explicit RepeatingView(std::size_t bytes)
    {
        fd = memfd_create("pattern", MFD_CLOEXEC);
        std::vector<std::uint32_t> words(period / 4);
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<std::uint32_t>(i * 2654435761u) ^ 0x5bd1e995u;
        if (fd < 0 || write(fd, words.data(), period) != static_cast<ssize_t>(period)) return;
        mapped = (bytes + period - 1) / period * period;
        void* reserved = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserved == MAP_FAILED) return;
        base = static_cast<char*>(reserved);
        for (std::size_t offset = 0; offset < mapped; offset += period) {
            if (mmap(base + offset, period, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
                munmap(base, mapped);
                base = nullptr;
                return;
            }
        }
    }
    ~RepeatingView()
    {
        if (base != nullptr) munmap(base, mapped);
        if (fd >= 0) close(fd);
    }
};

// Anonymous memory for the payload read back, returned to the system at the end of the test.
struct Pages {
    void* data = MAP_FAILED;
    std::size_t bytes;
    explicit Pages(std::size_t n) : bytes(n)
    {
        data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~Pages()
    {
        if (data != MAP_FAILED) munmap(data, bytes);
    }
};

TEST(FormatLimits, LargestPayloadRoundTrip)
{
    testing::TempDir dir;
    // The file, and the payload read back into memory; the source costs next to nothing.
    const std::int64_t room = static_cast<std::int64_t>(max_payload) + (256 << 20);
    if (disk_available_bytes(dir.path.string()) < room || memory_available_bytes() < room)
        GTEST_SKIP() << "needs about 2.3 GB of free disk and memory";

    const RepeatingView source(max_payload);
    ASSERT_NE(source.base, nullptr);
    const std::string file = dir.file("largest.tt");
    const std::int32_t r[] = {1, 1}, n[] = {max_count};
    std::vector<std::string> lines;
    const Report capture = [&](const std::string& line) { lines.push_back(line); };
    const std::int64_t file_bytes = 140 + 8 + static_cast<std::int64_t>(max_payload);

    EXPECT_EQ(testing::save_tt(file.c_str(), testing::header_of(2, 1), 1, r, n, source.base, capture), file_bytes);
    EXPECT_TRUE(lines.empty()) << lines.at(0);
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(file)), file_bytes);

    Pages back(max_payload);
    ASSERT_NE(back.data, MAP_FAILED);
    TtContents contents;
    const std::int64_t got = testing::load_tt(file.c_str(), contents,
                                      [&](const TtContents&, std::size_t bytes) -> void* {
                                          EXPECT_EQ(bytes, max_payload);
                                          return back.data;
                                      },
                                      capture);
    EXPECT_EQ(got, file_bytes);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(contents.count, max_count);
    EXPECT_EQ(contents.type, ttfile::ElementType::real_single);
    EXPECT_EQ(std::memcmp(back.data, source.base, max_payload), 0);
}

TEST(FormatLimits, OneElementBeyondIsRefusedBeforeWriting)
{
    testing::TempDir dir;
    const std::string file = dir.file("beyond.tt");
    const std::vector<std::uint8_t> before(33, 0x77);
    testing::write_bytes(file, before);
    const std::int32_t r[] = {1, 1}, n[] = {max_count + 1};
    std::vector<std::string> lines;
    // Nothing is read from the payload before the refusal: a null core shows it.
    EXPECT_EQ(testing::save_tt(file.c_str(), testing::header_of(2, 1), 1, r, n, nullptr,
                       [&](const std::string& line) { lines.push_back(line); }),
              -1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "The payload of 2147483648 bytes exceeds 2147483647, the most a TT file can hold\n");
    EXPECT_EQ(testing::read_bytes(file), before);
}

}  // namespace
}  // namespace ttmex
