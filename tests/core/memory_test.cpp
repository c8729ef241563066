// The fill of fresh buffers: its pieces, its rule for huge or small pages (fed fault times, never
// timed), and the fill itself, without the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <sys/mman.h>
#include <vector>

#include "memory.hpp"

namespace {

using namespace ttmex;
using memory::huge_page_bytes;

constexpr std::size_t MiB = std::size_t{1} << 20;

// Pieces cover the buffer one after another, every cut lies on a huge-page boundary of the
// address space, and there are no more pieces than that needs.
TEST(FreshPieces, CutAtHugePageBoundaries)
{
    struct Case {
        std::uintptr_t into;  // the buffer's start, past a huge-page boundary
        std::size_t bytes;
    };
    const Case cases[] = {{0, 0},           {16, 0},          {0, 1},
                          {16, 5},          {huge_page_bytes - 8, 8},          {huge_page_bytes - 8, 9},
                          {0, huge_page_bytes},                 {0, huge_page_bytes + 1},
                          {4096, 3 * huge_page_bytes},          {16, 40 * MiB + 3},
                          {huge_page_bytes - 1, 2 * huge_page_bytes + 1}};
    for (const Case& c : cases) {
        const std::uintptr_t start = (std::uintptr_t{1} << 40) + c.into;
        const memory::Pieces pieces = memory::pieces_of(reinterpret_cast<const void*>(start), c.bytes);
        const std::size_t count = pieces.count();
        const std::size_t first_cut = c.into == 0 ? huge_page_bytes : huge_page_bytes - c.into;
        const std::size_t wanted =
            c.bytes == 0 ? 0 : 1 + (c.bytes > first_cut ? (c.bytes - first_cut + huge_page_bytes - 1) / huge_page_bytes : 0);
        EXPECT_EQ(count, wanted) << c.into << " + " << c.bytes;
        std::size_t at = 0;
        for (std::size_t p = 0; p < count; ++p) {
            EXPECT_EQ(pieces.begin(p), at) << c.into << " + " << c.bytes << ", piece " << p;
            EXPECT_GT(pieces.end(p), pieces.begin(p));
            if (p + 1 < count) {
                EXPECT_EQ((start + pieces.end(p)) % huge_page_bytes, 0u) << p;
            }
            at = pieces.end(p);
        }
        EXPECT_EQ(at, c.bytes) << c.into << " + " << c.bytes;
    }
}

// The rule, fed fault times as a fill would measure them: per 2 MiB piece, small pages 0.6 ms,
// warm huge pages 0.06 ms, cold ones 5 ms.
TEST(FreshPageRule, DecidesFromTheFillsOwnFaultTimes)
{
    constexpr double small = 0.6e-3, warm = 0.06e-3, cold = 5e-3;
    struct Case {
        const char* what;
        std::vector<double> huge_pieces;  // fault time of each piece on huge pages, in order
        std::size_t huge_kept;            // pieces after which the rule still says huge
    };
    const Case cases[] = {
        {"warm throughout", std::vector<double>(400, warm), 400},
        {"cold from the start", {cold, warm, warm}, 0},
        // Warm pieces pay for cold ones: 10 warm pieces save 5.4 ms against small pages, which
        // buys one cold piece of 5 ms (4.4 ms dearer than small pages) and not two...
        {"few warm, then cold", {warm, warm, warm, warm, warm, warm, warm, warm, warm, warm, cold, cold}, 11},
        // ...and 100 warm ones buy twelve: the blocks they leave warm let the next fill go further.
        {"many warm, then cold", [&] {
             std::vector<double> times(100, warm);
             times.resize(120, cold);
             return times;
         }(), 112},
        // Huge pages dearer than small ones from the start.
        {"a little dearer than small pages", {1.2 * small, small, small}, 0},
        // Once changed, for good: cheap pieces after the change do not bring huge pages back.
        {"cold, then warm again", [&] {
             std::vector<double> times{warm, cold};
             times.resize(40, warm);  // enough to bring the mean back within the share
             return times;
         }(), 1},
    };
    for (const Case& c : cases) {
        memory::PageRule rule;
        memory::take_yardstick(rule, small, huge_page_bytes);
        ASSERT_TRUE(rule.measured && rule.huge) << c.what;
        std::size_t kept = 0;
        bool changed = false;
        for (const double seconds : c.huge_pieces) {
            memory::take_huge(rule, seconds, huge_page_bytes);
            EXPECT_FALSE(changed && rule.huge) << c.what << ": huge pages again after the change";
            changed = changed || !rule.huge;
            kept += changed ? 0 : 1;
        }
        EXPECT_EQ(kept, c.huge_kept) << c.what;
    }
}

// The yardstick holds a huge page's bytes at least, so that a short first piece (a buffer that
// begins just before a huge-page boundary) is not the whole measure; it is taken per byte.
TEST(FreshPageRule, YardstickOfAHugePagesBytesAtLeast)
{
    memory::PageRule rule;
    memory::take_yardstick(rule, 1e-6, 4096);
    EXPECT_FALSE(rule.measured);
    memory::take_yardstick(rule, 0.6e-3, huge_page_bytes);
    EXPECT_TRUE(rule.measured);
    // 0.6 ms per 2 MiB and 4 KiB: a huge piece at 0.59 ms costs no more per byte, one at 0.61 ms
    // does.
    memory::PageRule within = rule, beyond = rule;
    memory::take_huge(within, 0.59e-3, huge_page_bytes);
    memory::take_huge(beyond, 0.61e-3, huge_page_bytes);
    EXPECT_TRUE(within.huge);
    EXPECT_FALSE(beyond.huge);
}

// Fresh memory from the system, unmapped when the test ends.
struct Mapping {
    std::size_t length;
    char* data;
    explicit Mapping(std::size_t bytes)
        : length(bytes),
          data(static_cast<char*>(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
    }
    ~Mapping() { ::munmap(data, length); }
};

// Every byte of the buffer filled once, by pieces in order of rounds, whatever the buffer's
// place and length and the number of threads; small buffers and those the rule measures alike.
TEST(FreshFill, FillsEveryPieceOnce)
{
    const std::size_t lengths[] = {0, 100, 3 * MiB + 5, 40 * MiB + 3};
    for (const std::size_t bytes : lengths)
        for (const std::size_t into : {std::size_t{0}, std::size_t{16}})
            for (const std::size_t threads : {1u, 3u}) {
                Mapping map(bytes + into + 4096);
                ASSERT_NE(map.data, MAP_FAILED);
                char* const buffer = map.data + into;
                std::mutex lock;
                std::vector<std::pair<std::size_t, std::size_t>> filled;
                const bool done = memory::fill_fresh_buffer(
                    buffer, bytes, Threads{threads}, no_interrupt, [&](std::size_t begin, std::size_t end) {
                        for (std::size_t k = begin; k < end; ++k) buffer[k] = static_cast<char>(k % 251 + 1);
                        const std::lock_guard guard(lock);
                        filled.emplace_back(begin, end);
                        return true;
                    });
                EXPECT_TRUE(done);
                std::sort(filled.begin(), filled.end());
                std::size_t at = 0;
                for (const auto& [begin, end] : filled) {
                    EXPECT_EQ(begin, at) << bytes << " bytes at " << into << ", " << threads << " threads";
                    at = end;
                }
                EXPECT_EQ(at, bytes);
                std::size_t wrong = 0;
                for (std::size_t k = 0; k < bytes; ++k) wrong += buffer[k] != static_cast<char>(k % 251 + 1);
                EXPECT_EQ(wrong, 0u) << bytes << " bytes at " << into << ", " << threads << " threads";
                EXPECT_EQ(map.data[into + bytes], 0) << "a byte past the buffer was written";
            }
}

// A piece that cannot be filled ends the fill: no piece is handed out once it is known, no later
// round begins, and the fill says so. The user's interrupt is asked before every round, and ends the fill there.
TEST(FreshFill, StopsAfterAFailedPieceOrAnInterrupt)
{
    constexpr std::size_t bytes = 80 * MiB;
    for (const std::size_t threads : {1u, 2u}) {
        Mapping map(bytes);
        ASSERT_NE(map.data, MAP_FAILED);
        const memory::Pieces cut = memory::pieces_of(map.data, bytes);
        const std::size_t failing = cut.begin(5);  // in a round after the yardstick's
        std::atomic<std::size_t> furthest{0};
        const bool done = memory::fill_fresh_buffer(map.data, bytes, Threads{threads}, no_interrupt,
                                                    [&](std::size_t begin, std::size_t) {
                                                        std::size_t seen = furthest.load();
                                                        while (begin > seen && !furthest.compare_exchange_weak(seen, begin)) {}
                                                        return begin != failing;
                                                    });
        EXPECT_FALSE(done) << threads;
        // On one thread nothing after it; on two, the other thread's piece under way at most.
        if (threads == 1) {
            EXPECT_EQ(furthest.load(), failing);
        }
        EXPECT_LT(furthest.load(), cut.begin(2 * memory::fill_round_pieces)) << threads << " threads: a round began after it";

        // The pieces filled when each poll came; the fourth throws.
        std::vector<std::size_t> at_poll;
        std::atomic<std::size_t> pieces{0};
        EXPECT_THROW(memory::fill_fresh_buffer(map.data, bytes, Threads{threads},
                                               [&] {
                                                   at_poll.push_back(pieces.load());
                                                   if (at_poll.size() == 4) throw std::runtime_error("interrupt");
                                               },
                                               [&](std::size_t, std::size_t) {
                                                   ++pieces;
                                                   return true;
                                               }),
                     std::runtime_error);
        ASSERT_EQ(at_poll.size(), 4u);
        EXPECT_EQ(at_poll[0], 0u) << "a piece filled before the first poll";
        for (std::size_t round = 1; round < at_poll.size(); ++round) {
            EXPECT_GT(at_poll[round], at_poll[round - 1]) << "round " << round << " filled nothing";
            EXPECT_LE(at_poll[round] - at_poll[round - 1], threads * memory::fill_round_pieces)
                << "round " << round << " went past a round's pieces";
        }
        EXPECT_EQ(pieces.load(), at_poll.back()) << "pieces filled after the interrupt";
    }
}

}  // namespace
