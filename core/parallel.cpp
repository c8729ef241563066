/*
 * Picks a thread count and runs a team of workers through successive jobs. A job is handed over by
 * writing plain fields and then bumping generation_ with release order; workers wake, run at most
 * one part each and count themselves off in pending_. The job fields may change only while
 * pending_ is zero, so a job must be waited for before the next is dispatched.
 */
#include "parallel.hpp"

#include <cstdlib>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

namespace ttmex {
namespace {

// More threads than this would only cost their stacks.
constexpr std::size_t most_threads = 1024;

// The CPUs this process may run on: its affinity mask where the system tells it (a job started
// under taskset or a batch system's CPU set gets its share), else all the machine's.
std::size_t usable_cpus()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

Threads threads_from_environment()
{
    const char* text = std::getenv("OMP_NUM_THREADS");
    std::size_t count = 0;
    for (; text != nullptr && *text >= '0' && *text <= '9'; ++text) {
        count = 10 * count + static_cast<std::size_t>(*text - '0');
        // Capping after each digit keeps a long digit string from overflowing count.
        if (count > most_threads) {
            count = most_threads;
            break;
        }
    }
    return {count > 0 ? count : usable_cpus()};
}

Split split_work(std::size_t count, std::size_t grain, Threads threads)
{
    const std::size_t units = count / std::max<std::size_t>(grain, 1);
    // With count 2^20 and grain 2^16 there are 16 units, and parts stops at 4 because 5 * 5
    // exceeds 16.
    std::size_t parts = 1;
    while (parts < threads.count && (parts + 1) * (parts + 1) <= units) ++parts;
    return {count, parts};
}

Team::Team(std::size_t size)
{
    if (size <= 1) return;
    workers_.reserve(size - 1);
    try {
        for (std::size_t index = 1; index < size; ++index)
            workers_.emplace_back([this, index] { work(index); });
    } catch (const std::system_error&) {
        // No more threads now: the team goes on with those it has.
    } catch (...) {
        // A constructor that throws gets no destructor call, and joining the started workers
        // without waking them would hang.
        stop();
        throw;
    }
}

Team::~Team()
{
    wait_for_workers();
    stop();
}

void Team::stop()
{
    stopping_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    workers_.clear();  // joins them
}

void Team::work(std::size_t index)
{
    // generation_ starts at 0 too, so a worker that gets here late still sees a job already
    // posted.
    unsigned seen = 0;
    for (;;) {
        generation_.wait(seen, std::memory_order_acquire);
        seen = generation_.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_relaxed)) return;
        if (index >= offset_ && index - offset_ < parts_) run_part(index - offset_);
        // Workers without a part count down too, since dispatch counts them all.
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
    }
}

void Team::run_part(std::size_t p)
{
    try {
        job_(callable_, p);
    } catch (...) {
        // Each part has its own slot, so no lock is needed.
        errors_[p] = std::current_exception();
    }
}

void Team::finish()
{
    wait_for_workers();
    std::exception_ptr first;
    for (const std::exception_ptr& error : errors_)
        if (error && !first) first = error;
    errors_.clear();
    if (first) std::rethrow_exception(first);
}

void Team::dispatch()
{
    if (workers_.empty()) return;
    pending_.store(static_cast<unsigned>(workers_.size()), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
}

void Team::wait_for_workers()
{
    // Acquire makes the workers' results and errors_ visible to the waiting thread.
    for (unsigned left = pending_.load(std::memory_order_acquire); left != 0;
         left = pending_.load(std::memory_order_acquire))
        pending_.wait(left, std::memory_order_acquire);
}

}  // namespace ttmex
