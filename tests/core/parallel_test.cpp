#include "parallel.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

namespace ttmex {
namespace {

TEST(SplitWork, ChunksPayForTheirThreads)
{
    struct Case {
        std::size_t count, grain, threads, parts;
    };
    const Case cases[] = {
        {0, 10, 8, 1},         {39, 10, 8, 1},        {40, 10, 8, 2},  // two chunks from 4 grains
        {89, 10, 8, 2},        {90, 10, 8, 3},        {1000, 10, 8, 8},
        {1000, 10, 1, 1},      {1000, 10, 3, 3},      {1000, 0, 4, 4},  // a grain of 0 counts as 1
        {1u << 30, 1, 1024, 1024},
    };
    for (const Case& c : cases) {
        const Split split = split_work(c.count, c.grain, Threads{c.threads});
        EXPECT_EQ(split.parts, c.parts) << c.count << " items, grain " << c.grain;
        // Contiguous, in order, covering everything, lengths within one of each other.
        EXPECT_EQ(split.begin(0), 0u);
        EXPECT_EQ(split.end(split.parts - 1), c.count);
        for (std::size_t p = 0; p < split.parts; ++p) {
            EXPECT_LE(split.begin(p), split.end(p));
            const std::size_t length = split.end(p) - split.begin(p);
            EXPECT_TRUE(length == c.count / split.parts || length == c.count / split.parts + 1);
        }
    }
}

TEST(Team, RunsEveryPartOnceAndReturnsWhenAllAreDone)
{
    for (const std::size_t size : {0u, 1u, 2u, 4u}) {
        Team team(size);
        EXPECT_EQ(team.size(), std::max<std::size_t>(size, 1));
        // More parts than threads, fewer, and one: the same parts run, each once.
        for (const std::size_t parts : {1u, 3u, 9u}) {
            for (int round = 0; round < 50; ++round) {
                std::vector<int> runs(parts, 0);
                team.run(parts, [&](std::size_t p) { ++runs[p]; });
                EXPECT_EQ(runs, std::vector<int>(parts, 1)) << size << " threads, " << parts << " parts";
            }
        }
        std::vector<std::size_t> covered(1000, 0);
        team.for_chunks(split_work(covered.size(), 1, Threads{team.size()}),
                        [&](std::size_t begin, std::size_t end) {
                            for (std::size_t k = begin; k < end; ++k) ++covered[k];
                        });
        EXPECT_EQ(covered, std::vector<std::size_t>(covered.size(), 1));
    }
}

// An exception in any part, the calling thread's included, reaches the caller once every part
// has ended, the first in part order; the team then goes on working.
TEST(Team, RethrowsTheFirstExceptionAfterEveryPartHasEnded)
{
    Team team(4);
    for (const std::size_t failing : {0u, 2u, 3u}) {
        std::vector<std::atomic<int>> ended(4);
        try {
            team.run(4, [&](std::size_t p) {
                ended[p] = 1;
                if (p == failing) throw std::bad_alloc();
                if (p > failing) throw std::runtime_error("later part");
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::bad_alloc&) {
        } catch (...) {
            ADD_FAILURE() << "not the first part's exception";
        }
        for (const auto& e : ended) EXPECT_EQ(e.load(), 1);
    }
    std::vector<int> runs(4, 0);
    team.run(4, [&](std::size_t p) { ++runs[p]; });
    EXPECT_EQ(runs, std::vector<int>(4, 1));
}

// Work begun by start runs beside the calling thread, and finish (or the team's end) waits for it;
// without workers it is done before start returns.
TEST(Team, StartedWorkEndsByFinishOrWithTheTeam)
{
    for (const std::size_t size : {1u, 2u, 4u}) {
        std::vector<std::atomic<int>> runs(5);
        auto part = [&](std::size_t p) { ++runs[p]; };
        {
            Team team(size);
            team.start(5, part);
            team.finish();
            for (const auto& r : runs) EXPECT_EQ(r.load(), 1) << size << " threads";
            team.start(5, part);  // not finished: the team's end waits for it
        }
        for (const auto& r : runs) EXPECT_EQ(r.load(), 2) << size << " threads";

        Team team(size);
        auto failing = [](std::size_t p) {
            if (p == 1) throw std::bad_alloc();
        };
        team.start(3, failing);
        EXPECT_THROW(team.finish(), std::bad_alloc);
        team.finish();  // the exception was handed over once
    }
}

// Sets OMP_NUM_THREADS (or unsets it, for nullopt) for one scope, restoring it after.
class OmpNumThreads {
public:
    explicit OmpNumThreads(const std::optional<std::string>& value)
    {
        if (const char* old = std::getenv("OMP_NUM_THREADS")) old_ = old;
        if (value)
            ::setenv("OMP_NUM_THREADS", value->c_str(), 1);
        else
            ::unsetenv("OMP_NUM_THREADS");
    }
    ~OmpNumThreads()
    {
        if (old_)
            ::setenv("OMP_NUM_THREADS", old_->c_str(), 1);
        else
            ::unsetenv("OMP_NUM_THREADS");
    }

private:
    std::optional<std::string> old_;
};

TEST(ThreadsFromEnvironment, FollowsOmpNumThreadsElseTheUsableCpus)
{
    std::size_t cpus = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    cpus = static_cast<std::size_t>(CPU_COUNT(&set));
#endif
    const struct {
        std::optional<std::string> value;
        std::size_t count;
    } cases[] = {
        {"3", 3},          {"12,2", 12},  {"1", 1},         {"99999", 1024},
        {std::nullopt, cpus}, {"", cpus}, {"0", cpus},      {"-2", cpus},
        {"four", cpus},
    };
    for (const auto& c : cases) {
        OmpNumThreads setting(c.value);
        EXPECT_EQ(threads_from_environment().count, c.count) << (c.value ? *c.value : "unset");
    }
}

}  // namespace
}  // namespace ttmex
