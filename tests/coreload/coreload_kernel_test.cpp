/*
 * Runs the TT reader against real files in a temporary directory and checks the values, the
 * returned size and the lines it reports. Most tests write a file, often change its bytes, and
 * read it back through load, which gathers everything the reader hands out in one Loaded. Others
 * take the two steps apart: open_tt checks the file and fills a TtSource, then read_core or
 * read_payload fetches the elements from that source. Refusals are expected to give one line each,
 * and the exact text is compared.
 */
#include "ttread.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tt_io.hpp"
#include "ttwrite.hpp"
#include "malformed_tt.hpp"
#include "temp_files.hpp"

namespace ttmex {
namespace {

using testing::put_int32;
using testing::read_bytes;
using testing::write_bytes;

// What one load gave: result is the file's size in bytes, or -1 for a refusal. destination_asked
// tells a refusal before the payload buffer was requested from one after it.
struct Loaded {
    std::int64_t result = 0;
    TtContents contents;
    std::vector<std::uint8_t> payload;
    std::vector<std::string> lines;
    bool destination_asked = false;
};

Loaded load(const std::string& file, Threads threads = {})
{
    Loaded out;
    // The reader calls this with the payload's size, and the vector must be resized before its
    // pointer is handed out. The pointer stays good because nothing resizes the vector again.
    auto destination = [&](const TtContents&, std::size_t bytes) -> void* {
        out.destination_asked = true;
        out.payload.resize(bytes);
        return out.payload.data();
    };
    out.result = testing::load_tt(file.c_str(), out.contents, destination,
                          [&](const std::string& line) { out.lines.push_back(line); }, threads);
    return out;
}

// d = 2, r = (1, 2, 1), n = (3, 4): 14 elements in the given type, element i holding bytes i.
std::vector<std::uint8_t> small_file(const testing::TempDir& dir, std::int32_t datatype)
{
    // The name is fixed, so a second call with the same directory replaces the file of the first.
    // Tests rely on this to get an unedited file back.
    const std::string file = dir.file("small.tt");
    const std::int32_t r[] = {1, 2, 1}, n[] = {3, 4};
    // 1*3*2 + 2*4*1 = 14 elements, so 56 to 224 bytes depending on the type. The byte values stay
    // below 256 without wrapping, so no two payload bytes are equal and a misplaced one shows.
    std::vector<std::uint8_t> core(14 * ttfile::element_bytes(testing::type_of(datatype)));
    for (std::size_t i = 0; i < core.size(); ++i) core[i] = static_cast<std::uint8_t>(i);
    testing::save_tt(file.c_str(), testing::header_of(datatype, 2), 2, r, n, core.data(), [](const std::string&) {});
    return read_bytes(file);
}

TEST(CoreloadKernel, RoundTripPerElementType)
{
    testing::TempDir dir;
    for (std::int32_t code = 0; code < 4; ++code) {
        const auto bytes = small_file(dir, code);
        const Loaded got = load(dir.file("small.tt"));
        EXPECT_EQ(got.result, static_cast<std::int64_t>(bytes.size())) << code;
        EXPECT_TRUE(got.lines.empty());
        EXPECT_EQ(got.contents.d, 2);
        EXPECT_EQ(got.contents.r, (std::vector<std::int32_t>{1, 2, 1}));
        EXPECT_EQ(got.contents.n, (std::vector<std::int32_t>{3, 4}));
        EXPECT_EQ(got.contents.type, testing::type_of(code));
        EXPECT_EQ(got.contents.count, 14);
        // The payload starts at 156: header 128, index pair 8, two mode sizes 8, three ranks 12.
        EXPECT_EQ(got.payload, std::vector<std::uint8_t>(bytes.begin() + 156, bytes.end())) << code;
    }
}

// read_core gives each element type's values as doubles, in a column of parts apart or of
// interleaved parts, as the Octave entry and the Python module take it.
TEST(CoreloadKernel, ReadCoreIntoEveryKindOfColumn)
{
    testing::TempDir dir;
    const std::string file = dir.file("values.tt");
    const std::int32_t r[] = {1, 2, 1}, n[] = {3, 4};
    constexpr std::size_t count = 14;
    // Element i is i + 0.25 and, complex, -(i + 0.5): exact in single precision too.
    std::vector<double> re(count), im(count);
    for (std::size_t i = 0; i < count; ++i) {
        re[i] = static_cast<double>(i) + 0.25;
        im[i] = -(static_cast<double>(i) + 0.5);
    }
    for (std::int32_t code = 0; code < 4; ++code)
    for (const std::size_t step : {1u, 2u}) {
        const ttfile::ElementType type = testing::type_of(code);
        const bool complex = ttfile::is_complex(type);
        // Step 2 puts real and imaginary parts in turn in one array, which has no meaning for a
        // real type.
        if (step == 2 && !complex) continue;
        const std::string name = std::string(ttfile::element_type_name(type)) + ", step " + std::to_string(step);
        ttfile::Layout layout;
        // plan_save works out the layout that save_core then writes by, so it has to succeed
        // first.
        ASSERT_TRUE(plan_save(2, r, n, type, layout, [](const std::string&) {}));
        ASSERT_TRUE(save_core(file.c_str(), type, layout, r, n, Doubles{re.data(), im.data(), count, 1}, Threads{1},
                              [](const std::string&) {}, no_interrupt))
            << name;
        TtSource source;
        std::vector<std::string> lines;
        const Report sink = [&](const std::string& line) { lines.push_back(line); };
        ASSERT_TRUE(open_tt(file.c_str(), source, sink, no_interrupt)) << name;
        // -1.0 occurs in neither re nor im, so an element the reader skipped, or a write where
        // none belongs, can be told from data.
        std::vector<double> real(step * count, -1.0), imag(count, -1.0);
        // Null for a real type. With step 2 the imaginary parts begin one double after the real
        // ones, so element i lands in real[2 * i + 1]; with step 1 they have their own column.
        double* imag_at = !complex ? nullptr : step == 2 ? real.data() + 1 : imag.data();
        ASSERT_TRUE(read_core(source, DoublesOut{real.data(), imag_at, count, step}, Threads{2}, sink, no_interrupt))
            << name;
        EXPECT_TRUE(lines.empty()) << name;
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(real[step * i], re[i]) << name << ", element " << i;
            if (complex) {
                EXPECT_EQ(step == 2 ? real[2 * i + 1] : imag[i], im[i]) << name << ", element " << i;
            }
        }
        // No imaginary column of its own: nothing written there.
        if (!complex || step == 2) {
            EXPECT_EQ(imag, std::vector<double>(count, -1.0)) << name;
        }
    }
}

// Which refusals of the reader a binding raises as the system's failure, with errno.
TEST(CoreloadKernel, SystemFailuresAmongTheProblems)
{
    struct Case {
        TtProblem problem;
        int error_number;
        bool system_failure;
    };
    // not_regular stands here twice: with EISDIR it is the system's failure, with errno 0 it is
    // not, so the problem alone does not decide.
    const Case cases[] = {
        {TtProblem::cannot_open, ENOENT, true}, {TtProblem::not_regular, EISDIR, true},
        {TtProblem::not_regular, 0, false},     {TtProblem::read_failed, EIO, true},
        {TtProblem::cut_short, 0, false},       {TtProblem::not_tt, 0, false},
        {TtProblem::wrong_version, 0, false},   {TtProblem::invalid_index_pair, 0, false},
        {TtProblem::wrong_datatype, 0, false},  {TtProblem::negative_size, 0, false},
        {TtProblem::beyond_limits, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_system_failure(c.problem, c.error_number), c.system_failure)
            << static_cast<int>(c.problem) << ", errno " << c.error_number;
}

TEST(CoreloadKernel, FieldsTheReaderIgnores)
{
    testing::TempDir dir;
    const std::string file = dir.file("small.tt");
    auto bytes = small_file(dir, 0);
    // The first two bytes, "TT", are left as they were.
    std::memcpy(bytes.data() + 2, "xyzzy!", 6);  // signature bytes 2-7
    // The index pair is still read from byte 128, whatever size the header claims.
    put_int32(bytes, 16, 64);                    // header_size
    put_int32(bytes, 20, 256);                   // only the low byte counts: code 0
    // Taken at its word, a pair (9, 9) would mean one core; d stays 2 because the pair at byte 128
    // counts.
    put_int32(bytes, 96, 9);                     // the header's copy of the index pair
    put_int32(bytes, 104, 9);
    write_bytes(file, bytes);
    const Loaded got = load(file);
    // 140 + 8*2 + 14*8 = 268, the size of the file before the edits, none of which changed its
    // length.
    EXPECT_EQ(got.result, 268);
    EXPECT_EQ(got.contents.type, ttfile::ElementType::real_double);
    EXPECT_EQ(got.contents.d, 2);
}

TEST(CoreloadKernel, IndexPairGivesTheNumberOfCores)
{
    // Pair (5, 7): three cores, all of size 1.
    std::vector<std::uint8_t> bytes(128 + 8 + 12 + 16 + 3 * 8, 0);
    std::memcpy(bytes.data(), "TT      ", 8);
    put_int32(bytes, 8, 1);
    put_int32(bytes, 128, 5);
    put_int32(bytes, 132, 7);
    // Mode sizes and ranks lie one after the other from byte 136, 3 + 4 = 7 values. With all of
    // them 1, each core holds one element.
    for (std::size_t k = 0; k < 7; ++k) put_int32(bytes, 136 + 4 * k, 1);
    testing::TempDir dir;
    write_bytes(dir.file("pair.tt"), bytes);
    const Loaded got = load(dir.file("pair.tt"));
    EXPECT_EQ(got.result, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(got.contents.d, 3);
    EXPECT_EQ(got.contents.count, 3);
    EXPECT_EQ(got.contents.r.size(), 4u);
}

TEST(CoreloadKernel, NullDestinationSkipsThePayload)
{
    testing::TempDir dir;
    const auto bytes = small_file(dir, 3);
    TtContents contents;
    std::vector<std::string> lines;
    // A null destination is a choice and not a failure: the sizes are filled in, no line is
    // reported and the result is still the whole file's size.
    const std::int64_t result = testing::load_tt(
        dir.file("small.tt").c_str(), contents, [](const TtContents&, std::size_t) -> void* { return nullptr; },
        [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(result, static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(contents.count, 14);
}

TEST(CoreloadKernel, EmptyTrain)
{
    testing::TempDir dir;
    const std::string file = dir.file("empty.tt");
    const std::int32_t r[] = {1};
    // With no cores there are no mode sizes and no elements, so null is passed for both; the
    // single rank remains, and 128 + 8 + 4 = 140 bytes.
    testing::save_tt(file.c_str(), testing::header_of(0, 0), 0, r, nullptr, nullptr, [](const std::string&) {});
    const Loaded got = load(file);
    EXPECT_EQ(got.result, 140);
    EXPECT_EQ(got.contents.d, 0);
    EXPECT_EQ(got.contents.count, 0);
    EXPECT_EQ(got.contents.r, std::vector<std::int32_t>{1});
}

// Each case edits a valid file; the reader must refuse it with exactly one line, before asking for
// a payload buffer.
TEST(CoreloadKernel, MalformedFiles)
{
    testing::TempDir dir;
    const std::string file = dir.file("bad.tt");
    for (const testing::MalformedCase& c : testing::malformed_cases()) {
        // Written afresh for each case, so that no edit carries over into the next one.
        auto bytes = small_file(dir, 0);
        c.edit(bytes);
        write_bytes(file, bytes);
        const Loaded got = load(file);
        EXPECT_EQ(got.result, -1) << c.name;
        ASSERT_EQ(got.lines.size(), 1u) << c.name;
        // The case's message is a format with a place for the file name, which format_line fills
        // in.
        EXPECT_EQ(got.lines[0], format_line(c.message.c_str(), file.c_str())) << c.name;
        EXPECT_FALSE(got.destination_asked) << c.name;
    }
}

TEST(CoreloadKernel, FileCutAnywhereIsRefused)
{
    testing::TempDir dir;
    const std::string file = dir.file("cut.tt");
    const auto whole = small_file(dir, 1);
    for (std::size_t length = 0; length < whole.size(); ++length) {
        write_bytes(file, std::vector<std::uint8_t>(whole.begin(), whole.begin() + length));
        const Loaded got = load(file);
        EXPECT_EQ(got.result, -1) << length;
        ASSERT_EQ(got.lines.size(), 1u) << length;
        // length is also the offset of the first missing byte, so a file of exactly 128 bytes has
        // its whole header and lacks the index pair. The later bounds add 8 bytes for the pair,
        // 4*2 for the mode sizes and 4*3 for the ranks.
        const char* section = length < 128   ? "header"
                              : length < 136 ? "index pair"
                              : length < 144 ? "mode sizes"
                              : length < 156 ? "ranks"
                                             : "payload";
        EXPECT_EQ(got.lines[0], format_line("The file %s ends before its %s\n", file.c_str(), section)) << length;
    }
}

// A payload of several read chunks (8 MiB each), read by several threads at once: the same bytes
// as on one, and a file that shrinks between the check of its length and the read (here: made
// shorter behind the reader's back) is still found cut short.
TEST(CoreloadKernel, PayloadReadOnSeveralThreads)
{
    testing::TempDir dir;
    const std::string file = dir.file("large.tt");
    // 41943064 bytes: five full chunks of 8 MiB and a sixth of 24 bytes, so the last chunk is a
    // short one.
    const std::int32_t count = 5 * (1 << 20) + 3;  // 40 MiB of doubles and a bit
    const std::int32_t r[] = {1, 1}, n[] = {count};
    std::vector<std::uint8_t> core(static_cast<std::size_t>(count) * 8);
    // i * 7 alone repeats every 256 bytes, and 8 MiB is a multiple of that, so exchanged chunks
    // would look alike. The slow term i / 4093 makes neighbouring chunks differ.
    for (std::size_t i = 0; i < core.size(); ++i) core[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
    testing::save_tt(file.c_str(), testing::header_of(0, 1), 1, r, n, core.data(), [](const std::string&) {});
    for (const std::size_t threads : {1u, 2u, 3u}) {
        const Loaded got = load(file, Threads{threads});
        ASSERT_TRUE(got.lines.empty()) << threads;
        EXPECT_TRUE(got.payload == core) << threads << " threads";
    }
    for (const std::size_t threads : {1u, 3u}) {
        TtSource source;
        ASSERT_TRUE(open_tt(file.c_str(), source, [](const std::string&) {}, no_interrupt));
        // Has to come after open_tt, which would otherwise refuse the file itself. The sizes end
        // at byte 148, so 24 MiB and 5 bytes of payload remain: three full chunks and the start of
        // the fourth.
        ASSERT_EQ(::truncate(file.c_str(), 148 + 8 * (3 << 20) + 5), 0);
        std::vector<std::uint8_t> payload(core.size());
        std::vector<std::string> lines;
        EXPECT_FALSE(read_payload(source, payload.data(), Threads{threads},
                                  [&](const std::string& line) { lines.push_back(line); }, no_interrupt));
        // Several chunks now lie past the end, and several threads may meet that, yet the caller
        // gets one line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], format_line("The file %s ends before its payload\n", file.c_str())) << threads;
        // Puts the full file back for the next thread count, whose open_tt needs the whole length.
        testing::save_tt(file.c_str(), testing::header_of(0, 1), 1, r, n, core.data(), [](const std::string&) {});
    }
}

// The reader takes a file's first 16 KiB in one read and the rest from the file: sections that
// cross that point come through whole, and cuts on either side of it are still found.
TEST(CoreloadKernel, SectionsAcrossTheFirstRead)
{
    testing::TempDir dir;
    const std::string file = dir.file("long.tt");
    const std::int32_t d = 2500;  // the ranks run from byte 10136 to 20140
    std::vector<std::int32_t> r(d + 1), n(d);
    // Ranks alternate 2, 1, 1 and mode sizes 0, 1, so half the cores are empty. The others hold
    // 2083 elements in all, which gives a payload of 16664 bytes.
    for (std::int32_t k = 0; k <= d; ++k) r[k] = 1 + (k % 3 == 0);
    for (std::int32_t k = 0; k < d; ++k) n[k] = k % 2;
    ttfile::Layout layout;
    ASSERT_EQ(ttfile::layout_of(d, r.data(), n.data(), 8, layout), ttfile::LayoutProblem::none);
    std::vector<std::uint8_t> core(static_cast<std::size_t>(layout.payload_bytes));
    for (std::size_t i = 0; i < core.size(); ++i) core[i] = static_cast<std::uint8_t>(i * 7);
    testing::save_tt(file.c_str(), testing::header_of(0, d), d, r.data(), n.data(), core.data(), [](const std::string&) {});
    const auto whole = read_bytes(file);
    // The file is 20140 + 16664 = 36804 bytes long, so the payload too runs across a multiple of
    // 16 KiB.
    ASSERT_GT(whole.size(), 2 * 16384u);

    const Loaded got = load(file);
    EXPECT_EQ(got.result, static_cast<std::int64_t>(whole.size()));
    EXPECT_EQ(got.contents.r, r);
    EXPECT_EQ(got.contents.n, n);
    EXPECT_EQ(got.payload, core);

    const std::size_t sizes_end = 140 + 8 * static_cast<std::size_t>(d);
    // At 16384 the first read comes back full and the end shows only when more is asked for; one
    // byte less or more puts the cut just before or just after that point. The cuts around
    // sizes_end separate an incomplete last rank from a payload that has barely begun.
    const std::pair<std::size_t, const char*> cuts[] = {
        {16383, "ranks"}, {16384, "ranks"}, {16385, "ranks"}, {sizes_end - 1, "ranks"},
        {sizes_end + 1, "payload"}, {whole.size() - 1, "payload"}};
    for (const auto& [length, section] : cuts) {
        write_bytes(file, std::vector<std::uint8_t>(whole.begin(), whole.begin() + length));
        const Loaded cut = load(file);
        EXPECT_EQ(cut.result, -1) << length;
        ASSERT_EQ(cut.lines.size(), 1u) << length;
        EXPECT_EQ(cut.lines[0], format_line("The file %s ends before its %s\n", file.c_str(), section)) << length;
    }
}

TEST(CoreloadKernel, FilesThatCannotBeRead)
{
    testing::TempDir dir;
    Loaded got = load(dir.file("missing.tt"));
    EXPECT_EQ(got.result, -1);
    // at(0) throws if no line was reported, so the test fails there instead of reading outside an
    // empty vector.
    EXPECT_EQ(got.lines.at(0), "The file " + dir.file("missing.tt") + " can not be opened\n");
    got = load(dir.path.string());
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.lines.at(0), "The file " + dir.path.string() + " is not a regular file\n");
    // A FIFO nobody writes is refused at once rather than waited on for ever; should that wait
    // come back, the alarm ends the test.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // SIGALRM's default action ends the whole process, so the alarm must be cancelled as soon as
    // load returns, or it would strike a later test.
    alarm(20);
    got = load(fifo);
    alarm(0);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.lines.at(0), "The file " + fifo + " is not a regular file\n");
}

// The sizes as doubles straight into the caller's columns: the values of the int32 path, the
// columns asked for once, with d; and every malformed file refused with the same line.
TEST(CoreloadKernel, SizesStraightIntoTheCallersColumns)
{
    // asked counts the requests for columns, and asked_d starts at -1, which is no valid number of
    // cores, so a request that never came is visible.
    struct Opened {
        bool ok = false;
        int asked = 0;
        std::int32_t asked_d = -1;
        std::vector<double> r, n;
        std::vector<std::string> lines;
        TtContents contents;
    };
    const auto open_into_columns = [](const std::string& file) {
        Opened out;
        TtSource source;
        // The number of cores is known only once the index pair has been read, so the columns are
        // sized here, d + 1 ranks and d mode sizes. The reader writes through these pointers, so r
        // and n must not be resized again before open_tt returns.
        const SizeColumnsFor columns = [&](std::int32_t d) {
            ++out.asked;
            out.asked_d = d;
            // Marked values, so that any value the reader leaves is seen.
            out.r.assign(static_cast<std::size_t>(d) + 1, -7.0);
            out.n.assign(static_cast<std::size_t>(d), -7.0);
            return SizeColumns{out.r.data(), out.n.data()};
        };
        out.ok = open_tt(file.c_str(), source, columns,
                         [&](const std::string& line) { out.lines.push_back(line); }, no_interrupt);
        out.contents = source.contents;
        return out;
    };
    const auto as_doubles = [](const std::vector<std::int32_t>& v) { return std::vector<double>(v.begin(), v.end()); };

    testing::TempDir dir;
    std::vector<std::string> files;
    small_file(dir, 1);
    files.push_back(dir.file("small.tt"));
    // The mode sizes run from byte 136 to 20136 and so cross the 16 KiB point; the ranks, up to
    // byte 40140, lie wholly beyond it.
    const std::int32_t d = 5000;  // sizes well past the first read
    std::vector<std::int32_t> r(d + 1), n(d);
    for (std::int32_t k = 0; k <= d; ++k) r[k] = 1 + k % 5;
    for (std::int32_t k = 0; k < d; ++k) n[k] = k % 3;
    ttfile::Layout layout;
    ASSERT_EQ(ttfile::layout_of(d, r.data(), n.data(), 4, layout), ttfile::LayoutProblem::none);
    const std::vector<std::uint8_t> core(static_cast<std::size_t>(layout.payload_bytes), 1);
    testing::save_tt(dir.file("long.tt").c_str(), testing::header_of(2, d), d, r.data(), n.data(), core.data(),
                     [](const std::string&) {});
    files.push_back(dir.file("long.tt"));
    const std::int32_t one[] = {1};
    testing::save_tt(dir.file("empty.tt").c_str(), testing::header_of(0, 0), 0, one, nullptr, nullptr,
                     [](const std::string&) {});
    files.push_back(dir.file("empty.tt"));
    for (const std::string& file : files) {
        // The int32 path serves as the reference: both ways of opening must agree on d, count and
        // every size.
        const Loaded plain = load(file);
        const Opened got = open_into_columns(file);
        ASSERT_TRUE(got.ok) << file;
        EXPECT_TRUE(got.lines.empty()) << file;
        EXPECT_EQ(got.asked, 1) << file;
        EXPECT_EQ(got.asked_d, plain.contents.d) << file;
        EXPECT_EQ(got.r, as_doubles(plain.contents.r)) << file;
        EXPECT_EQ(got.n, as_doubles(plain.contents.n)) << file;
        // With columns given, the sizes go there alone and the int32 vectors in contents stay
        // empty, so code using this path must not look for them there.
        EXPECT_TRUE(got.contents.r.empty() && got.contents.n.empty()) << file;
        EXPECT_EQ(got.contents.count, plain.contents.count) << file;
    }

    const std::string file = dir.file("bad.tt");
    for (const testing::MalformedCase& c : testing::malformed_cases()) {
        auto bytes = small_file(dir, 0);
        c.edit(bytes);
        write_bytes(file, bytes);
        const Opened got = open_into_columns(file);
        EXPECT_FALSE(got.ok) << c.name;
        EXPECT_EQ(got.lines, std::vector<std::string>{format_line(c.message.c_str(), file.c_str())}) << c.name;
        // Zero is allowed as well as one, since a file may be refused before its sizes are
        // reached. After a refusal the columns may hold marked values, so their content is not
        // checked.
        EXPECT_LE(got.asked, 1) << c.name;
    }
}

}  // namespace
}  // namespace ttmex
