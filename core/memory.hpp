// Advice to the system on how to back the kernels' and outputs' large buffers, and the fill of a
// fresh buffer that chooses between huge and small pages as it goes.
#pragma once

#include <cstddef>
#include <functional>

#include "interrupt.hpp"
#include "parallel.hpp"

namespace ttmex::memory {

inline constexpr std::size_t huge_page_bytes = std::size_t{1} << 21;

// Advises the system to back a large buffer about to be filled for the first time with huge
// pages. Filling fresh memory is dominated by its first-touch page faults, and one huge page
// takes a single fault where small pages take 512. Only advice: nothing changes if it is ignored.
void advise_fresh_buffer(void* data, std::size_t bytes);

// The pieces of a buffer that a fill takes one at a time: cut where huge pages of the address
// space begin, so that every whole piece is one huge page and the first and last may be shorter.
struct Pieces {
    std::size_t head = 0;   // bytes before the buffer's first huge-page boundary, at most bytes
    std::size_t bytes = 0;  // the buffer's length
    std::size_t count() const;
    std::size_t begin(std::size_t piece) const;  // offsets from the buffer's start
    std::size_t end(std::size_t piece) const;
};
Pieces pieces_of(const void* data, std::size_t bytes);

// Which pages the next pieces of a fill get, decided from the fill's own fault times. A huge
// page's fault is cheap while the system hands out memory it has just been given back (512 times
// fewer faults than small pages), but several times dearer than small pages where the block comes
// cold, as from a hypervisor that takes back free blocks of that size after a few seconds: the
// blocks freed last come first and warm, the cold ones after them. So the fill measures small
// pages once on its first pieces (the yardstick), keeps huge pages while their fault time over
// all pieces that had them stays within what small pages would have cost them, and gives the
// rest small pages once it does not: no fill faults much longer than on small pages alone. What
// the warm pieces saved goes on cold ones before the change, which leaves those blocks warm for
// the next fill: loads that follow each other keep huge pages for longer each time.
struct PageRule {
    static constexpr double huge_share = 1.0;  // of the yardstick's time, per byte
    double small_seconds = 0;    // the yardstick: fault time of small_bytes on small pages
    std::size_t small_bytes = 0;
    double huge_seconds = 0;     // fault time of huge_bytes on huge pages so far
    std::size_t huge_bytes = 0;
    bool measured = false;       // the yardstick covers a huge page's bytes at least
    bool huge = true;            // once measured: the next pieces get huge pages
};

// Takes seconds of faulting bytes more on small pages into the yardstick.
void take_yardstick(PageRule& rule, double seconds, std::size_t bytes);
// Takes seconds of faulting bytes more on huge pages, and decides for the next pieces: small
// pages from the first time the mean exceeds the share, for good.
void take_huge(PageRule& rule, double seconds, std::size_t bytes);

// Fills piece [begin, end) (offsets from the buffer's start) on the thread it is called on;
// false stops the fill: no further piece is handed out.
using FillPiece = std::function<bool(std::size_t begin, std::size_t end)>;

// Pieces a thread takes in one round of a fill: 8 MiB, a few milliseconds between polls.
inline constexpr std::size_t fill_round_pieces = 4;

// Fills a buffer of fresh memory through fill, piece by piece, on a team of up to threads.count
// threads, in rounds of up to fill_round_pieces pieces per thread (one while the yardstick is
// taken), each piece to the next thread free, polling between rounds. Each piece's pages are
// faulted just before its fill, while what it writes can stay in the cache, on huge or small
// pages as PageRule decides (small buffers: advice alone, as advise_fresh_buffer). False when a
// fill returned false.
bool fill_fresh_buffer(void* data, std::size_t bytes, Threads threads, const InterruptPoll& poll,
                       const FillPiece& fill);

}  // namespace ttmex::memory
