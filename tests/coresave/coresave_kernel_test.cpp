#include "coresave_kernel.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tt_io.hpp"

#include "temp_files.hpp"

namespace ttmex {
namespace {

using testing::int32_at;
using testing::read_bytes;

struct Captured {
    std::vector<std::string> lines;
    Report sink() { return [this](const std::string& line) { lines.push_back(line); }; }
};

TEST(CoresaveKernel, SectionsStandAtTheirOffsets)
{
    testing::TempDir dir;
    const std::string file = dir.file("t.tt");
    const std::int32_t r[] = {1, 2, 1}, n[] = {3, 4};
    std::vector<float> core(28);  // 14 complex single elements, interleaved
    for (std::size_t i = 0; i < core.size(); ++i) core[i] = 0.5f * static_cast<float>(i);
    Captured out;

    EXPECT_EQ(testing::save_tt(file.c_str(), ttfile::make_header(3, 2), 2, r, n, core.data(), out.sink()), 268);
    EXPECT_TRUE(out.lines.empty());
    const auto bytes = read_bytes(file);
    ASSERT_EQ(bytes.size(), 268u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), "TT      ", 8));
    EXPECT_EQ(int32_at(bytes, 20), 3);
    EXPECT_EQ(int32_at(bytes, 104), 2);
    EXPECT_EQ(int32_at(bytes, 128), 1);  // index pair
    EXPECT_EQ(int32_at(bytes, 132), 2);
    EXPECT_EQ(int32_at(bytes, 136), 3);  // mode sizes before ranks
    EXPECT_EQ(int32_at(bytes, 140), 4);
    EXPECT_EQ(int32_at(bytes, 144), 1);
    EXPECT_EQ(int32_at(bytes, 148), 2);
    EXPECT_EQ(int32_at(bytes, 152), 1);
    EXPECT_EQ(0, std::memcmp(bytes.data() + 156, core.data(), 112));
}

TEST(CoresaveKernel, FileSizePerElementType)
{
    testing::TempDir dir;
    const std::int32_t r[] = {1, 1}, n[] = {5};
    const std::vector<double> core(10, 1.25);  // room for the widest type
    const std::int64_t expected[] = {188, 228, 168, 188};
    for (std::int32_t code = 0; code < 4; ++code) {
        const std::string file = dir.file("type" + std::string(1, static_cast<char>('0' + code)) + ".tt");
        Captured out;
        EXPECT_EQ(testing::save_tt(file.c_str(), ttfile::make_header(code, 1), 1, r, n, core.data(), out.sink()),
                  expected[code]);
        EXPECT_EQ(read_bytes(file).size(), static_cast<std::size_t>(expected[code]));
    }
}

TEST(CoresaveKernel, EmptyTrainIs140Bytes)
{
    testing::TempDir dir;
    const std::string file = dir.file("empty.tt");
    const std::int32_t r[] = {1};
    Captured out;
    EXPECT_EQ(testing::save_tt(file.c_str(), ttfile::make_header(0, 0), 0, r, nullptr, nullptr, out.sink()), 140);
    const auto bytes = read_bytes(file);
    ASSERT_EQ(bytes.size(), 140u);
    EXPECT_EQ(int32_at(bytes, 132), 0);
    EXPECT_EQ(int32_at(bytes, 136), 1);
}

TEST(CoresaveKernel, ReplacesAnExistingFile)
{
    testing::TempDir dir;
    const std::string file = dir.file("t.tt");
    testing::write_bytes(file, std::vector<std::uint8_t>(1000, 0xAB));
    const std::int32_t r[] = {1};
    Captured out;
    EXPECT_EQ(testing::save_tt(file.c_str(), ttfile::make_header(0, 0), 0, r, nullptr, nullptr, out.sink()), 140);
    EXPECT_EQ(read_bytes(file).size(), 140u);
}

// A refused call reports one line and leaves whatever was at the path untouched.
TEST(CoresaveKernel, RefusalsTouchNoFile)
{
    struct Case {
        const char* name;
        std::int32_t datatype, d;
        std::vector<std::int32_t> r, n;
        const char* message;
    };
    const Case cases[] = {
        {"code 4", 4, 1, {1, 1}, {5}, "Wrong datatype 4\n"},
        {"code -255", -255, 1, {1, 1}, {5}, "Wrong datatype -255\n"},
        {"negative rank", 0, 1, {1, -2}, {5}, "d, the ranks and the mode sizes must not be negative\n"},
        {"negative d", 0, -1, {1}, {}, "d, the ranks and the mode sizes must not be negative\n"},
        {"too many elements", 0, 2, {1, 1, 1}, {2147483647, 1},
         "The cores hold more than 2147483647 elements, the most a TT file can hold\n"},
        {"payload too large", 1, 1, {1, 1}, {200000000},
         "The payload of 3200000000 bytes exceeds 2147483647, the most a TT file can hold\n"},
    };
    testing::TempDir dir;
    const std::string file = dir.file("keep.tt");
    const std::vector<std::uint8_t> before(77, 0x5A);
    const double core[10] = {};
    for (const Case& c : cases) {
        testing::write_bytes(file, before);
        Captured out;
        const ttfile::TtHeader header = ttfile::make_header(c.datatype, c.d);
        EXPECT_EQ(testing::save_tt(file.c_str(), header, c.d, c.r.data(), c.n.data(), core, out.sink()), -1) << c.name;
        ASSERT_EQ(out.lines.size(), 1u) << c.name;
        EXPECT_EQ(out.lines[0], c.message) << c.name;
        EXPECT_EQ(read_bytes(file), before) << c.name;
    }
    std::filesystem::remove(file);
    Captured out;
    const std::int32_t r[] = {1, 1}, n[] = {5};
    EXPECT_EQ(testing::save_tt(file.c_str(), ttfile::make_header(4, 1), 1, r, n, core, out.sink()), -1);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(CoresaveKernel, FailuresOfTheFileAreReported)
{
    const std::int32_t r[] = {1, 1}, n[] = {5};
    const double core[5] = {1, 2, 3, 4, 5};
    {
        Captured out;
        EXPECT_EQ(testing::save_tt("/nonexistent-dir/t.tt", ttfile::make_header(0, 1), 1, r, n, core, out.sink()), -1);
        ASSERT_EQ(out.lines.size(), 1u);
        EXPECT_EQ(out.lines[0], "The file /nonexistent-dir/t.tt can not be opened\n");
    }
    {
        Captured out;
        EXPECT_EQ(testing::save_tt("", ttfile::make_header(0, 1), 1, r, n, core, out.sink()), -1);
        EXPECT_EQ(out.lines.at(0), "The file  can not be opened\n");
    }
    {
        // A FIFO nobody reads is refused at once rather than waited on for ever; should that
        // wait come back, the alarm ends the test.
        testing::TempDir dir;
        const std::string fifo = dir.file("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Captured out;
        alarm(20);
        EXPECT_EQ(testing::save_tt(fifo.c_str(), ttfile::make_header(0, 1), 1, r, n, core, out.sink()), -1);
        alarm(0);
        EXPECT_EQ(out.lines.at(0), "The file " + fifo + " can not be opened\n");
    }
    if (std::filesystem::exists("/dev/full")) {
        Captured out;
        EXPECT_EQ(testing::save_tt("/dev/full", ttfile::make_header(0, 1), 1, r, n, core, out.sink()), -1);
        ASSERT_EQ(out.lines.size(), 1u);
        EXPECT_EQ(out.lines[0].rfind("The file /dev/full could not be written: ", 0), 0u) << out.lines[0];
    }
}

}  // namespace
}  // namespace ttmex
