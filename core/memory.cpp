#include "memory.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace ttmex::memory {
namespace {

constexpr std::uintptr_t huge_page = huge_page_bytes;
constexpr std::uintptr_t small_page = 4096;

// Below this many bytes a fill takes advice alone: its faults cost too little to measure.
constexpr std::size_t measured_fill_bytes = 16 * huge_page_bytes;

std::uintptr_t address(const void* data) { return reinterpret_cast<std::uintptr_t>(data); }

// Gives the whole huge pages inside [begin, end) the advice: it must not reach memory around a
// buffer. Only advice: nothing changes where the system has none or ignores it.
void advise_whole_huge_pages(std::uintptr_t begin, std::uintptr_t end, [[maybe_unused]] int advice)
{
    begin = (begin + huge_page - 1) & ~(huge_page - 1);
    end &= ~(huge_page - 1);
#if defined(MADV_HUGEPAGE)
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
#endif
}

#if defined(MADV_HUGEPAGE)
constexpr int huge_advice = MADV_HUGEPAGE;
constexpr int small_advice = MADV_NOHUGEPAGE;
#else
constexpr int huge_advice = 0;
constexpr int small_advice = 0;
#endif

// Faults in the whole small pages inside [begin, end) for writing, as a first write would, so
// that they can be timed apart from the fill. False where the system cannot.
bool fault_in(std::uintptr_t begin, std::uintptr_t end)
{
#if defined(MADV_POPULATE_WRITE)
    begin = (begin + small_page - 1) & ~(small_page - 1);
    end &= ~(small_page - 1);
    if (end <= begin) return true;
    // EINVAL: a kernel without it. Any other failure leaves the pages to the fill's own faults.
    return ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0 ||
           errno != EINVAL;
#else
    (void)begin;
    (void)end;
    return false;
#endif
}

}  // namespace

void advise_fresh_buffer(void* data, std::size_t bytes)
{
    if (bytes < 4 * huge_page) return;  // not worth a system call
    advise_whole_huge_pages(address(data), address(data) + bytes, huge_advice);
}

std::size_t Pieces::count() const
{
    if (bytes == 0) return 0;
    return (head > 0 ? 1 : 0) + (bytes - head + huge_page_bytes - 1) / huge_page_bytes;
}

std::size_t Pieces::begin(std::size_t piece) const
{
    if (piece == 0) return 0;
    return std::min(bytes, head > 0 ? head + (piece - 1) * huge_page_bytes : piece * huge_page_bytes);
}

std::size_t Pieces::end(std::size_t piece) const { return begin(piece + 1); }

Pieces pieces_of(const void* data, std::size_t bytes)
{
    const std::uintptr_t into = address(data) & (huge_page - 1);
    return Pieces{.head = std::min<std::size_t>(bytes, into == 0 ? 0 : huge_page - into), .bytes = bytes};
}

void take_yardstick(PageRule& rule, double seconds, std::size_t bytes)
{
    rule.small_seconds += seconds;
    rule.small_bytes += bytes;
    rule.measured = rule.small_bytes >= huge_page_bytes;
}

void take_huge(PageRule& rule, double seconds, std::size_t bytes)
{
    rule.huge_seconds += seconds;
    rule.huge_bytes += bytes;
    // Per byte, both sides: huge_seconds / huge_bytes <= share * small_seconds / small_bytes.
    rule.huge = rule.huge && rule.huge_seconds * static_cast<double>(rule.small_bytes) <=
                                 PageRule::huge_share * rule.small_seconds * static_cast<double>(rule.huge_bytes);
}

bool fill_fresh_buffer(void* data, std::size_t bytes, Threads threads, const InterruptPoll& poll,
                       const FillPiece& fill)
{
    const Pieces pieces = pieces_of(data, bytes);
    const std::size_t count = pieces.count();
    const bool measure = bytes >= measured_fill_bytes;
    if (!measure) advise_fresh_buffer(data, bytes);
    // A thread for every round's share of pieces at most, as the payload's length pays for.
    Team team(std::min(threads.count, std::max<std::size_t>((count + fill_round_pieces - 1) / fill_round_pieces, 1)));
    const std::uintptr_t base = address(data);
    PageRule rule;
    std::atomic<bool> can_fault{measure};
    std::atomic<bool> filled{true};
    std::vector<double> seconds(team.size());
    bool advised_huge = false, advised_small = false;
    for (std::size_t first = 0; first < count && filled.load(std::memory_order_relaxed);) {
        poll();
        // The yardstick's rounds give each thread one piece: small pages cost some ten times a
        // warm huge page's fault, and a piece of 512 faults per thread measures them well enough.
        const std::size_t per_thread = measure && !rule.measured ? 1 : fill_round_pieces;
        const std::size_t last = std::min(count, first + team.size() * per_thread);
        const std::uintptr_t from = base + pieces.begin(first), to = base + pieces.begin(last);
        // The yardstick's pieces, then huge pages until the rule says otherwise.
        const bool timed = can_fault.load(std::memory_order_relaxed) && (!rule.measured || rule.huge);
        if (measure) {
            if (!rule.measured) {
                advise_whole_huge_pages(from, to, small_advice);
            } else if (rule.huge && !advised_huge) {
                advise_whole_huge_pages(from, base + bytes, huge_advice);
                advised_huge = true;
            } else if (!rule.huge && !advised_small) {
                advise_whole_huge_pages(from, base + bytes, small_advice);
                advised_small = true;
            }
        }
        // Pieces go to whichever thread is free next, in order, so that no thread waits long for
        // another at the round's end; each piece faulted, then filled.
        const std::size_t threads_used = std::min(team.size(), (last - first + per_thread - 1) / per_thread);
        const bool judged = timed && rule.measured;  // a round on huge pages, timed piece by piece
        std::mutex decision;
        std::atomic<std::size_t> next{first};
        team.run(threads_used, [&](std::size_t part) {
            seconds[part] = 0;
            for (std::size_t piece = next++; piece < last && filled.load(std::memory_order_relaxed); piece = next++) {
                const std::size_t begin = pieces.begin(piece), end = pieces.end(piece);
                if (can_fault.load(std::memory_order_relaxed)) {
                    const auto start = std::chrono::steady_clock::now();
                    if (!fault_in(base + begin, base + end)) can_fault.store(false, std::memory_order_relaxed);
                    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    seconds[part] += spent;
                    // Huge pages are judged after every piece, so that cold ones cost a piece per
                    // thread past the point where they stop paying, not the rest of a round: the
                    // pieces not yet handed out are advised small at once.
                    if (judged && can_fault.load(std::memory_order_relaxed)) {
                        const std::lock_guard<std::mutex> lock(decision);
                        if (rule.huge) {
                            take_huge(rule, spent, end - begin);
                            if (!rule.huge) {
                                advise_whole_huge_pages(base + end, base + bytes, small_advice);
                                advised_small = true;
                            }
                        }
                    }
                }
                if (!fill(begin, end)) filled.store(false, std::memory_order_relaxed);
            }
        });
        if (timed && !judged && can_fault.load(std::memory_order_relaxed)) {
            double spent = 0;
            for (std::size_t part = 0; part < threads_used; ++part) spent += seconds[part];
            take_yardstick(rule, spent, to - from);
        } else if (measure && !can_fault.load(std::memory_order_relaxed) && !advised_huge) {
            // Without a way to time the faults, huge pages throughout, as the advice alone gives.
            advise_whole_huge_pages(to, base + bytes, huge_advice);
            advised_huge = true;
            rule.measured = true;
        }
        first = last;
    }
    return filled.load(std::memory_order_relaxed);
}

}  // namespace ttmex::memory
