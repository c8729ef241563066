// Threads for the kernels' long loops: a loop's range is cut into contiguous chunks run by a team
// of threads that one kernel call starts and joins before it returns, so that no thread outlives
// a call and nothing is kept between calls. Each chunk computes its elements exactly as one
// thread would, so results do not depend on the number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <type_traits>
#include <vector>

#include "interrupt.hpp"

namespace ttmex {

// The most threads one kernel call may use, the calling thread included; chosen once per call by
// its caller: the host layer passes threads_from_environment(), tests force a count.
struct Threads {
    std::size_t count = 1;
};

// OMP_NUM_THREADS when it begins with a positive integer ("8", or "8,2" for nested levels; at
// most 1024), otherwise the CPUs this process may run on; at least 1.
Threads threads_from_environment();

// Elements of a streaming sweep (a read, some arithmetic, perhaps a write) that take about as long
// as starting one thread here: some tens of microseconds.
inline constexpr std::size_t sweep_grain = std::size_t{1} << 16;

// [0, count) cut into `parts` contiguous chunks of nearly equal length, in increasing order.
struct Split {
    std::size_t count = 0;
    std::size_t parts = 1;
    std::size_t begin(std::size_t part) const
    {
        return count / parts * part + std::min(part, count % parts);
    }
    std::size_t end(std::size_t part) const { return begin(part + 1); }
};

// The chunks that pay for their threads. Starting a thread costs about as much as `grain` items
// of the loop's work, and threads are started one after another, so p chunks are used only when
// each holds at least p * grain items: p <= sqrt(count / grain), at most threads.count. Below
// 4 * grain items the loop stays whole, on the calling thread.
Split split_work(std::size_t count, std::size_t grain, Threads threads);

// The threads for one sweep over count elements (sweep_in_blocks): one, without asking the
// system, where even two would not split it; else threads_from_environment().
inline Threads threads_for_sweep(std::size_t count)
{
    return split_work(count, sweep_grain, Threads{2}).parts > 1 ? threads_from_environment() : Threads{1};
}

// The calling thread and size - 1 worker threads, started by the constructor and joined by the
// destructor, for the loops of one kernel call: the call runs loop after loop on the team and
// may poll for the user's interrupt between them, on its own thread, while the workers wait.
// Workers wait without a lock: a short spin, then the system's futex.
class Team {
public:
    // Starts size - 1 workers, fewer where the system refuses a thread; none for size <= 1.
    explicit Team(std::size_t size);
    // Waits for work begun by start, then stops and joins the workers.
    ~Team();
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    // The calling thread and the workers that started.
    std::size_t size() const { return workers_.size() + 1; }

    // Runs part(0), ..., part(parts - 1) and returns once all are done: part 0 and the parts no
    // worker is there for on the calling thread, part p on worker p. An exception (a failed
    // allocation) is caught on the thread that raised it; the first one in part order is
    // rethrown here once every part has ended. Parts must not call the host, nor poll for the
    // user's interrupt: only the calling thread may, between runs.
    template <class Part>
    void run(std::size_t parts, Part&& part)
    {
        if (parts == 0) return;
        if (parts == 1 || workers_.empty()) {
            for (std::size_t p = 0; p < parts; ++p) part(p);
            return;
        }
        begin_job(part, parts, 0);
        for (std::size_t p = 0; p < parts; ++p)
            if (p == 0 || p > workers_.size()) run_part(p);
        finish();
    }

    // Begins part(0), ..., part(parts - 1) on the workers, part p on worker p + 1, and returns at
    // once, so that the calling thread can do other work meanwhile; finish() waits for them. Parts
    // no worker is there for (all, without workers) run here, before start returns. `part` and
    // what it uses must stay alive until finish() has returned or the team is gone; nothing else
    // may run on the team before finish().
    template <class Part>
    void start(std::size_t parts, Part& part)
    {
        begin_job(part, parts, 1);
        for (std::size_t p = workers_.size(); p < parts; ++p) run_part(p);
    }

    // Waits for the parts begun by start or run, and rethrows the first exception among them.
    void finish();

    // Runs body(begin, end) for every chunk of split.
    template <class Body>
    void for_chunks(const Split& split, Body&& body)
    {
        run(split.parts, [&](std::size_t p) { body(split.begin(p), split.end(p)); });
    }

private:
    template <class Part>
    void begin_job(Part& part, std::size_t parts, std::size_t offset)
    {
        using Callable = std::remove_reference_t<Part>;
        job_ = [](void* callable, std::size_t p) { (*static_cast<Callable*>(callable))(p); };
        callable_ = const_cast<void*>(static_cast<const void*>(&part));
        parts_ = parts;
        offset_ = offset;
        errors_.assign(parts, nullptr);
        dispatch();
    }
    void work(std::size_t index);
    void run_part(std::size_t p);
    void dispatch();
    void wait_for_workers();
    void stop();

    std::vector<std::jthread> workers_;
    void (*job_)(void*, std::size_t) = nullptr;
    void* callable_ = nullptr;
    std::size_t parts_ = 0;
    std::size_t offset_ = 0;  // worker w runs part w - offset_
    std::vector<std::exception_ptr> errors_;
    std::atomic<unsigned> generation_{0};  // bumped to hand the workers a job, or to stop them
    std::atomic<unsigned> pending_{0};     // workers not yet done with the current job
    std::atomic<bool> stopping_{false};
};

// Elements each thread converts between two polls for the user's interrupt: a few milliseconds.
inline constexpr std::size_t sweep_poll_block = std::size_t{1} << 20;

// Runs convert(begin, end) over [0, count) in blocks of sweep_poll_block elements per thread,
// upwards, polling for the user's interrupt before each block on the calling thread; a block's
// elements are shared out in contiguous chunks among a team that one block pays for. On more
// than one thread a block that starts at b ends at most at limit(b, end): where the conversion
// works in place, the end beyond which a store could reach bytes that no thread has loaded yet.
template <class Convert, class Limit>
void sweep_in_blocks(std::size_t count, Threads threads, const InterruptPoll& poll, Convert convert,
                     Limit limit)
{
    Team team(
        split_work(std::min(count, sweep_poll_block * threads.count), sweep_grain, threads).parts);
    const std::size_t block = sweep_poll_block * team.size();
    for (std::size_t begin = 0; begin < count;) {
        poll();
        std::size_t end = std::min(count, begin + block);
        if (team.size() > 1) end = limit(begin, end);
        team.for_chunks(split_work(end - begin, sweep_grain, Threads{team.size()}),
                        [&](std::size_t first, std::size_t last) { convert(begin + first, begin + last); });
        begin = end;
    }
}

template <class Convert>
void sweep_in_blocks(std::size_t count, Threads threads, const InterruptPoll& poll, Convert convert)
{
    sweep_in_blocks(count, threads, poll, convert, [](std::size_t, std::size_t end) { return end; });
}

}  // namespace ttmex
