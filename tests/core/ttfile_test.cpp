/*
 * Checks the fixed parts of the TT format in memory, without a file: the header as raw bytes, the
 * mapping between datatype codes and element types, and the arithmetic from ranks and mode sizes
 * to element and byte counts. The tests share no state. Their tables write the expected numbers
 * out, so the functions are held against constants and not just against one another.
 */
#include "ttfile.hpp"

#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace ttmex::ttfile {
namespace {

TEST(TtHeader, WriterFillsEveryField)
{
    const TtHeader h = make_header(ElementType::complex_single, 7);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&h);
    EXPECT_EQ(0, std::memcmp(bytes, "TT      ", 8));
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.header_size, 128);
    EXPECT_EQ(bytes[20], 3);
    EXPECT_EQ(h.first_index, 1);
    EXPECT_EQ(h.last_index, 7);
    // These int32 fields and the two byte ranges below must be zero: a header left partly unset
    // would put stray memory into the file.
    for (std::size_t offset : {12u, 24u, 28u, 100u}) {
        std::int32_t v;
        std::memcpy(&v, bytes + offset, 4);
        EXPECT_EQ(v, 0) << "offset " << offset;
    }
    for (std::size_t i = 32; i < 96; ++i) EXPECT_EQ(bytes[i], 0) << i;
    for (std::size_t i = 108; i < 128; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

// Every element type of the format: its header code, its parts, its size and its name.
TEST(ElementType, Table)
{
    struct Case {
        std::int32_t code;
        bool single, complex;
        int bytes;
        const char* name;
    };
    const Case cases[] = {
        {0, false, false, 8, "real double"},
        {1, false, true, 16, "complex double"},
        {2, true, false, 4, "real single"},
        {3, true, true, 8, "complex single"},
    };
    const Report no_line = [](const std::string& line) { ADD_FAILURE() << line; };
    for (const Case& c : cases) {
        const ElementType type = element_type(c.single, c.complex);
        EXPECT_EQ(code_of(type), c.code) << c.name;
        // The code is 2 * single + complex, so single and complex together give 3.
        EXPECT_EQ(datatype_code(c.single ? 1 : 0, c.complex), c.code) << c.name;
        EXPECT_EQ(is_single(type), c.single) << c.name;
        EXPECT_EQ(is_complex(type), c.complex) << c.name;
        EXPECT_EQ(element_bytes(type), c.bytes) << c.name;
        EXPECT_STREQ(element_type_name(type), c.name);
        // Starts as the last row's type, so in the other three rows a call that succeeds without
        // setting it is caught.
        ElementType read = ElementType::complex_single;
        ASSERT_TRUE(element_type_of(c.code, read, no_line)) << c.name;
        EXPECT_EQ(read, type) << c.name;
    }
}

// A precision other than 0 and 1 gives a code that names no type, refused with its code.
TEST(ElementType, OtherCodesAreRefused)
{
    EXPECT_EQ(datatype_code(2, false), 4);
    // 256 and -255 have the low bytes 0 and 1, which are codes of real types; refusing them shows
    // that the whole int32 is judged here.
    for (const std::int32_t code : {-1, 4, 5, 256, -255, INT_MIN}) {
        std::vector<std::string> lines;
        ElementType type = ElementType::complex_single;
        EXPECT_FALSE(element_type_of(code, type, [&](const std::string& line) { lines.push_back(line); }));
        EXPECT_EQ(type, ElementType::complex_single) << code;
        EXPECT_EQ(lines, std::vector<std::string>{"Wrong datatype " + std::to_string(code) + "\n"});
    }
}

// d cores take d + 1 ranks and d mode sizes. A file_bytes of 0 means that no constant is compared,
// only the formula at the end of the test.
struct LayoutCase {
    const char* name;
    std::int32_t d;
    std::vector<std::int32_t> r, n;
    int element_size;
    LayoutProblem problem;
    std::int64_t count, file_bytes;
};

TEST(Layout, Table)
{
    const std::int32_t big = INT32_MAX;
    // Core k holds r[k] * n[k] * r[k+1] elements: the d=2 row gives 1*3*2 + 2*4*1 = 14, and 140 +
    // 16 + 14*8 = 268 bytes. An element size of 1 tests the count's limit apart from the
    // payload's; big / 8 + 1 elements of 8 bytes make 2^31 bytes, one past INT32_MAX.
    const LayoutCase cases[] = {
        {"d=0", 0, {1}, {}, 8, LayoutProblem::none, 0, 140},
        {"d=1 real double", 1, {1, 1}, {5}, 8, LayoutProblem::none, 5, 188},
        {"d=1 complex double", 1, {1, 1}, {5}, 16, LayoutProblem::none, 5, 228},
        {"d=1 real single", 1, {1, 1}, {5}, 4, LayoutProblem::none, 5, 168},
        {"d=2 complex single", 2, {1, 2, 1}, {3, 4}, 8, LayoutProblem::none, 14, 268},
        {"zero mode size", 2, {1, big, 1}, {0, 0}, 8, LayoutProblem::none, 0, 156},
        {"negative rank", 1, {1, -1}, {5}, 8, LayoutProblem::negative_size, 0, 0},
        {"negative mode size", 2, {1, 1, 1}, {1, -3}, 8, LayoutProblem::negative_size, 0, 0},
        {"negative d", -1, {1}, {}, 8, LayoutProblem::negative_size, 0, 0},
        {"count at the limit", 1, {1, 1}, {big}, 1, LayoutProblem::none, big, 0},
        {"count beyond the limit", 2, {1, 1, 1}, {big, 1}, 1, LayoutProblem::too_many_elements, 0, 0},
        {"product overflowing 64 bits", 1, {big, big}, {big}, 8, LayoutProblem::too_many_elements, 0, 0},
        {"payload beyond the limit", 1, {1, 1}, {big / 8 + 1}, 8, LayoutProblem::payload_too_large, 0, 0},
        {"payload at the limit", 1, {1, 1}, {big / 4}, 4, LayoutProblem::none, big / 4, 0},
    };
    for (const LayoutCase& c : cases) {
        Layout layout;
        EXPECT_EQ(layout_of(c.d, c.r.data(), c.n.data(), c.element_size, layout), c.problem) << c.name;
        if (c.problem != LayoutProblem::none) continue;
        EXPECT_EQ(layout.count, c.count) << c.name;
        if (c.file_bytes != 0) {
            EXPECT_EQ(layout.file_bytes, c.file_bytes) << c.name;
        }
        // 140 is the header (128), the index pair (8) and the one rank more than there are cores
        // (4); each core adds a mode size and a rank, 8 bytes.
        EXPECT_EQ(layout.file_bytes, 140 + 8 * std::int64_t{c.d} + layout.count * c.element_size) << c.name;
    }
}

}  // namespace
}  // namespace ttmex::ttfile
