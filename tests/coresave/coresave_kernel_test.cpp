#include "ttwrite.hpp"

#include <dirent.h>
#include <linux/magic.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tt_io.hpp"

#include "captured.hpp"
#include "refused_calls.hpp"
#include "temp_files.hpp"

namespace ttmex {
namespace {

using testing::Captured;
using testing::int32_at;
using testing::read_bytes;

TEST(CoresaveKernel, SectionsStandAtTheirOffsets)
{
    testing::TempDir dir;
    const std::string file = dir.file("t.tt");
    const std::int32_t r[] = {1, 2, 1}, n[] = {3, 4};
    std::vector<float> core(28);  // 14 complex single elements, interleaved
    for (std::size_t i = 0; i < core.size(); ++i) core[i] = 0.5f * static_cast<float>(i);
    Captured out;

    EXPECT_EQ(testing::save_tt(file.c_str(), testing::header_of(3, 2), 2, r, n, core.data(), out.sink()), 268);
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
        EXPECT_EQ(testing::save_tt(file.c_str(), testing::header_of(code, 1), 1, r, n, core.data(), out.sink()),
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
    EXPECT_EQ(testing::save_tt(file.c_str(), testing::header_of(0, 0), 0, r, nullptr, nullptr, out.sink()), 140);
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
    EXPECT_EQ(testing::save_tt(file.c_str(), testing::header_of(0, 0), 0, r, nullptr, nullptr, out.sink()), 140);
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
        const ttfile::TtHeader header = testing::header_of(c.datatype, c.d);
        EXPECT_EQ(testing::save_tt(file.c_str(), header, c.d, c.r.data(), c.n.data(), core, out.sink()), -1) << c.name;
        ASSERT_EQ(out.lines.size(), 1u) << c.name;
        EXPECT_EQ(out.lines[0], c.message) << c.name;
        EXPECT_EQ(read_bytes(file), before) << c.name;
    }
    std::filesystem::remove(file);
    Captured out;
    const std::int32_t r[] = {1, 1}, n[] = {5};
    EXPECT_EQ(testing::save_tt(file.c_str(), testing::header_of(4, 1), 1, r, n, core, out.sink()), -1);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The result of a save names its problem and the system's errno, which a binding raises by
// them: a path that names no file to replace or make, something that is not a regular file
// there (a folder apart from a device), a write the process may not make; and a saved file's size.
TEST(CoresaveKernel, TheResultNamesTheProblemAndErrno)
{
    testing::TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        const char* name;
        std::string path;
        rlim_t size_limit;  // RLIM_INFINITY: the process's own
        SaveProblem problem;
        int error_number;
        bool system_failure;
        const char* line;  // %s: the path
    };
    const Case cases[] = {
        {"saved", dir.file("new.tt"), RLIM_INFINITY, SaveProblem::none, 0, false, nullptr},
        {"missing folder", dir.file("no/t.tt"), RLIM_INFINITY, SaveProblem::cannot_open, ENOENT, true,
         "The file %s can not be opened\n"},
        {"empty name", "", RLIM_INFINITY, SaveProblem::cannot_open, ENOENT, true, "The file %s can not be opened\n"},
        {"folder", dir.file("folder"), RLIM_INFINITY, SaveProblem::not_regular, EISDIR, true,
         "The file %s is not a regular file\n"},
        {"device", "/dev/null", RLIM_INFINITY, SaveProblem::not_regular, 0, false,
         "The file %s is not a regular file\n"},
        {"beyond the file-size limit", dir.file("big.tt"), 100, SaveProblem::write_failed, EFBIG, true,
         "The file %s could not be written: File too large\n"},
    };
    const std::int32_t r[] = {1, 1}, n[] = {5};
    const double core[5] = {1, 2, 3, 4, 5};
    ttfile::Layout layout;
    ASSERT_TRUE(plan_save(1, r, n, ttfile::ElementType::real_double, layout, [](const std::string&) {}));
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &own), 0);
    for (const Case& c : cases) {
        Captured out;
        rlimit limit = own;
        if (c.size_limit != RLIM_INFINITY) limit.rlim_cur = c.size_limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        errno = 0;
        const SaveResult result = save_core(c.path.c_str(), ttfile::ElementType::real_double, layout, r, n,
                                            Doubles{core, nullptr, 5, 1}, Threads{1}, out.sink(), no_interrupt);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &own), 0);
        EXPECT_EQ(result.problem, c.problem) << c.name;
        EXPECT_EQ(result.error_number, c.error_number) << c.name;
        EXPECT_EQ(is_system_failure(result), c.system_failure) << c.name;
        EXPECT_EQ(static_cast<bool>(result), c.problem == SaveProblem::none) << c.name;
        if (c.line == nullptr) {
            EXPECT_EQ(result.bytes, 188) << c.name;
            EXPECT_EQ(read_bytes(c.path).size(), 188u) << c.name;
            EXPECT_TRUE(out.lines.empty()) << c.name;
        } else {
            EXPECT_EQ(result.bytes, -1) << c.name;
            EXPECT_EQ(out.lines, std::vector<std::string>{format_line(c.line, c.path.c_str())}) << c.name;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("big.tt")));
}

TEST(CoresaveKernel, FailuresOfTheFileAreReported)
{
    const std::int32_t r[] = {1, 1}, n[] = {5};
    const double core[5] = {1, 2, 3, 4, 5};
    {
        Captured out;
        EXPECT_EQ(testing::save_tt("/nonexistent-dir/t.tt", testing::header_of(0, 1), 1, r, n, core, out.sink()), -1);
        ASSERT_EQ(out.lines.size(), 1u);
        EXPECT_EQ(out.lines[0], "The file /nonexistent-dir/t.tt can not be opened\n");
    }
    {
        Captured out;
        EXPECT_EQ(testing::save_tt("", testing::header_of(0, 1), 1, r, n, core, out.sink()), -1);
        EXPECT_EQ(out.lines.at(0), "The file  can not be opened\n");
    }
}


// A small train whose payload is `values` copies of `fill`: the files the replacement tests
// write, each recognisable by its size and bytes.
struct Train {
    std::vector<std::int32_t> r{1, 1}, n;
    std::vector<double> core;
    Train(std::size_t values, double fill) : n{static_cast<std::int32_t>(values)}, core(values, fill) {}
};

// Saves with the given poll; the result of the kernel, its lines in out.
bool save_polled(const std::string& file, const Train& t, Captured& out, const InterruptPoll& poll)
{
    ttfile::Layout layout;
    return plan_save(1, t.r.data(), t.n.data(), ttfile::ElementType::real_double, layout, out.sink()) &&
           coresave(file.c_str(), testing::header_of(0, 1), layout, t.r.data(), t.n.data(),
                    t.core.data(), out.sink(), poll).bytes == layout.file_bytes;
}

bool save_train(const std::string& file, const Train& t, Captured& out)
{
    return save_polled(file, t, out, no_interrupt);
}

// Kills with SIGKILL a child that saves a 1000-element train over file, once its writer is past
// the header. The child first runs set_up (hiding /proc, filtering calls); false where set_up
// could not take its route, then nothing was saved.
bool killed_past_the_header(const std::string& file, const std::function<bool()>& set_up)
{
    int signal_pipe[2];
    if (pipe(signal_pipe) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Past the header, the writer tells the parent and waits to be killed; 0 if it could
        // not take its route.
        char byte = 0;
        if (!set_up()) {
            if (write(signal_pipe[1], &byte, 1) == 1) _exit(77);
            _exit(1);
        }
        int polls = 0;
        Captured out;
        save_polled(file, Train(1000, 2.5), out, [&] {
            if (++polls < 3) return;
            byte = 1;
            if (write(signal_pipe[1], &byte, 1) == 1) pause();
        });
        _exit(1);
    }
    char byte = 0;
    EXPECT_EQ(read(signal_pipe[0], &byte, 1), 1);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(signal_pipe[0]);
    close(signal_pipe[1]);
    return byte == 1;
}

// The names in a folder, sorted: what a save left behind.
std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The payload of a whole, well-formed TT file of doubles; empty for any other file.
std::vector<double> payload_of(const std::string& file)
{
    TtContents contents;
    std::vector<double> payload;
    const std::int64_t result = testing::load_tt(file.c_str(), contents,
        [&](const TtContents&, std::size_t bytes) { payload.resize(bytes / sizeof(double)); return payload.data(); },
        [](const std::string&) {});
    if (result <= 0) payload.clear();
    return payload;
}

// Runs body in a child process and gives its exit status, or 128 + the signal that ended it.
int in_child(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs body in a child process with a mount namespace of its own, where the file systems it
// mounts are seen by no one else; 77 where the process may not have one.
int in_own_mounts(const std::function<int()>& body)
{
    return in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        return body();
    });
}

// Gives up root in a child, where permissions would not bind it; true when nothing binds the
// process anyway or privileges could be dropped to nobody's.
constexpr uid_t nobody = 65534;
bool drop_privileges()
{
    return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0);
}

// The two ways to the new file: unnamed, where the folder's file system offers it, and under
// its hidden name from the start, as where the file system refuses O_TMPFILE; and the walk to
// the target where the system has no openat2 (before Linux 5.6), or a filter of the process's
// calls refuses it as older container runtimes do.
struct Route {
    const char* name;
    std::vector<testing::Refusal> refusals;
};
const testing::Refusal no_openat2 = {SYS_openat2, -1, 0, ENOSYS};
const Route routes[] = {
    {"unnamed file", {}},
    {"named file", {testing::refuse_unnamed_files(EOPNOTSUPP)}},
    {"walked without openat2", {no_openat2}},
    {"openat2 refused by a filter", {{SYS_openat2, -1, 0, EPERM}}},
};

// Whether the folder's file system makes unnamed files that this process can name through /proc.
bool offers_unnamed_files(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    close(fd);
    return std::filesystem::exists("/proc/self/fd");
}

struct Interrupted {};

// An interrupt at any poll of the write, and a write the file-size limit stops, leave an existing
// file byte for byte and a missing one missing, and leave no temporary file, by either route.
TEST(CoresaveKernel, AFailedOrInterruptedSaveKeepsTheOldFile)
{
    testing::TempDir dir;
    const std::string file = dir.file("t.tt");
    const std::vector<std::uint8_t> before(77, 0x5A);
    const Train train(1000, 2.5);  // 8148 bytes
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        ASSERT_TRUE(testing::run_refusing(route.refusals, [&] {
            for (bool existing : {true, false}) {
                for (int stop = 1; stop <= 5; ++stop) {  // the polls before each of the five sections
                    if (existing) testing::write_bytes(file, before);
                    int polls = 0;
                    Captured out;
                    EXPECT_THROW(save_polled(file, train, out, [&] { if (++polls == stop) throw Interrupted{}; }),
                                 Interrupted) << stop;
                    EXPECT_TRUE(out.lines.empty());
                    EXPECT_EQ(names_in(dir.path),
                              existing ? std::vector<std::string>{"t.tt"} : std::vector<std::string>{}) << stop;
                    if (existing) {
                        EXPECT_EQ(read_bytes(file), before) << stop;
                    }
                }
                // Beyond 4096 bytes the write fails with EFBIG, as a full disk fails with ENOSPC.
                if (existing) testing::write_bytes(file, before);
                rlimit saved{};
                ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
                rlimit small = saved;
                small.rlim_cur = 4096;
                const auto old_handler = signal(SIGXFSZ, SIG_IGN);
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
                Captured out;
                const bool saved_file = save_train(file, train, out);
                setrlimit(RLIMIT_FSIZE, &saved);
                signal(SIGXFSZ, old_handler);
                EXPECT_FALSE(saved_file);
                ASSERT_EQ(out.lines.size(), 1u);
                EXPECT_EQ(out.lines[0], "The file " + file + " could not be written: " + std::strerror(EFBIG) + "\n");
                EXPECT_EQ(names_in(dir.path),
                          existing ? std::vector<std::string>{"t.tt"} : std::vector<std::string>{});
                if (existing) {
                    EXPECT_EQ(read_bytes(file), before);
                }
                std::filesystem::remove(file);
            }
        })) << "the system lets no process filter its calls";
    }
}

// Small file systems of their own, mounted in a private mount namespace of a child; skipped
// where the process may not mount. A full disk fails the write and keeps the old file. A
// folder with no inode left for a new file has the file written in place, where the room for
// the new contents is reserved before the old are overwritten: a save that does not fit keeps
// the old file.
TEST(CoresaveKernel, AFullDiskKeepsTheOldFile)
{
    struct Case {
        const char* name;
        const char* options;  // of the tmpfs: nr_inodes counts its root folder too
        std::size_t values;
        bool saved;
    };
    const Case cases[] = {
        {"no room for the new file's bytes", "size=64k", 10000, false},  // 80 KB: more than is left
        {"no inode for a new file", "size=64k,nr_inodes=2", 5000, true},
        {"no inode, and no room for the new bytes in place", "size=64k,nr_inodes=2", 10000, false},
    };
    testing::TempDir dir;
    const std::string mount_point = dir.file("tiny");
    std::filesystem::create_directory(mount_point);
    for (const Case& c : cases) {
        const int status = in_own_mounts([&] {
            if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, c.options) != 0) return 77;
            const std::string file = mount_point + "/t.tt";
            const std::vector<std::uint8_t> before(20000, 0x5A);
            testing::write_bytes(file, before);
            struct stat old_status {};
            stat(file.c_str(), &old_status);
            const Train train(c.values, 1.0);
            Captured out;
            const bool saved = save_train(file, train, out);
            struct stat new_status {};
            stat(file.c_str(), &new_status);
            const auto bytes = read_bytes(file);
            const bool as_expected =
                c.saved ? out.lines.empty() && bytes.size() == 140 + 8 * train.core.size() + 8 &&
                              std::memcmp(bytes.data() + 148, train.core.data(), 8 * train.core.size()) == 0 &&
                              new_status.st_ino == old_status.st_ino  // written in place
                        : bytes == before && out.lines == std::vector<std::string>{
                              "The file " + file + " could not be written: " + std::strerror(ENOSPC) + "\n"};
            return saved == c.saved && as_expected && names_in(mount_point) == std::vector<std::string>{"t.tt"} ? 0 : 1;
        });
        if (status == 77) GTEST_SKIP() << "no permission to mount a small file system";
        EXPECT_EQ(status, 0) << c.name;
    }
}

// A writer killed outright in the middle of its file: the target keeps its bytes. Where the
// system offers unnamed files nothing is left behind; elsewhere the hidden name is. Without
// /proc (hidden here in a mount namespace of the writer's own, where the process may) the
// unnamed file could not be named, so the writer takes the named route from the start.
TEST(CoresaveKernel, AKilledWriterLeavesNothingWhereItCan)
{
    struct Case {
        Route route;
        bool hide_proc;
        bool leaves_name;
    };
    const Case cases[] = {
        {routes[0], false, false},
        {routes[1], false, true},
        {{"named file: a kernel that predates O_TMPFILE", {testing::refuse_unnamed_files(EISDIR)}}, false, true},
        {{"named file: no /proc", {}}, true, true},
    };
    testing::TempDir dir;
    const std::string file = dir.file("t.tt");
    const std::vector<std::uint8_t> before(77, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route.name);
        if (!c.leaves_name && !offers_unnamed_files(dir.path)) {
            std::cout << "skipped: the temporary folder's file system makes no unnamed files\n";
            continue;
        }
        testing::write_bytes(file, before);
        const bool killed = killed_past_the_header(file, [&] {
            const bool hidden = !c.hide_proc || (unshare(CLONE_NEWNS) == 0 &&
                mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") == 0);
            return hidden && (c.route.refusals.empty() || testing::refuse_calls(c.route.refusals));
        });
        if (!killed) {
            std::cout << "skipped: " << c.route.name << ": no permission to hide /proc or filter calls\n";
            continue;
        }
        EXPECT_EQ(read_bytes(file), before);
        auto names = names_in(dir.path);
        ASSERT_EQ(names.size(), c.leaves_name ? 2u : 1u);
        EXPECT_EQ(names.back(), "t.tt");
        if (c.leaves_name) {
            EXPECT_EQ(names[0].rfind(".t.tt.", 0), 0u) << names[0];
            EXPECT_EQ(names[0].substr(names[0].size() - 4), ".tmp") << names[0];
            std::filesystem::remove(dir.file(names[0]));
        }
    }
}

// Two writers replace one file with two different trains, over and over, while a reader loads
// it, by either route: every load is whole and equal to one of the two, and no save fails, so
// that neither writer ever removed the other's new file as a leftover (on the named route its
// name comes an instant before its lock).
TEST(CoresaveKernel, ReadersNeverSeeAMixOfTwoWriters)
{
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        ASSERT_TRUE(testing::run_refusing(route.refusals, [&] {
            testing::TempDir dir;
            const std::string file = dir.file("t.tt");
            const Train first(100000, 1.0), second(60000, 2.0);
            Captured out;
            ASSERT_TRUE(save_train(file, first, out));
            std::atomic<bool> done{false};
            std::atomic<int> failed_saves{0};
            const auto writer = [&](const Train& t) {
                Captured lines;
                while (!done)
                    if (!save_train(file, t, lines)) ++failed_saves;
            };
            std::thread one(writer, std::cref(first)), two(writer, std::cref(second));
            int firsts = 0, seconds = 0, others = 0;
            for (int load = 0; load < 200; ++load) {
                const std::vector<double> payload = payload_of(file);
                if (payload == first.core) ++firsts;
                else if (payload == second.core) ++seconds;
                else ++others;
            }
            done = true;
            one.join();
            two.join();
            EXPECT_EQ(others, 0) << firsts << " loads of the first, " << seconds << " of the second";
            EXPECT_EQ(failed_saves, 0);
            EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"t.tt"});
        })) << "the system lets no process filter its calls";
    }
}

// What a replacement keeps of the file it replaces: mode, owner and group, links to it and
// through it; and a new file's mode under the umask.
TEST(CoresaveKernel, AReplacementKeepsWhatCallersSee)
{
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        ASSERT_TRUE(testing::run_refusing(route.refusals, [&] {
            testing::TempDir dir;
            const std::string file = dir.file("t.tt");
            const std::vector<std::uint8_t> before(77, 0x5A);
            const Train train(5, 1.5);
            const auto mode_of = [](const std::string& path) {
                struct stat status {};
                stat(path.c_str(), &status);
                return status.st_mode & 07777;
            };
            // Modes of an existing file, set-id bits included, whatever the umask.
            for (const mode_t mode : {0600, 0640, 0755, 02775}) {
                testing::write_bytes(file, before);
                ASSERT_EQ(chmod(file.c_str(), mode), 0);
                const mode_t mask = umask(077);
                Captured out;
                EXPECT_TRUE(save_train(file, train, out));
                umask(mask);
                EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
                EXPECT_EQ(read_bytes(file).size(), 188u);
            }
            // A new file: 0644 less the umask.
            for (const mode_t mask : {022, 077, 0}) {
                std::filesystem::remove(file);
                const mode_t saved = umask(mask);
                Captured out;
                EXPECT_TRUE(save_train(file, train, out));
                umask(saved);
                EXPECT_EQ(mode_of(file), 0644 & ~mask) << std::oct << mask;
            }
            // Owner and group, where the process may set them: root gives the file back to its owner.
            if (geteuid() == 0) {
                ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
                Captured out;
                EXPECT_TRUE(save_train(file, train, out));
                struct stat status {};
                ASSERT_EQ(stat(file.c_str(), &status), 0);
                EXPECT_EQ(status.st_uid, 65534u);
                EXPECT_EQ(status.st_gid, 65534u);
            }
            // A hard link to the old file keeps the old contents.
            testing::write_bytes(file, before);
            const std::string hard = dir.file("hard.tt");
            ASSERT_EQ(link(file.c_str(), hard.c_str()), 0);
            Captured out;
            EXPECT_TRUE(save_train(file, train, out));
            EXPECT_EQ(read_bytes(hard), before);
            EXPECT_EQ(read_bytes(file).size(), 188u);
            std::filesystem::remove(hard);

            // Symbolic links, relative, absolute, chained and dangling: the file at the end is written,
            // each link stays a link, and no temporary file is left in either folder.
            std::filesystem::create_directory(dir.file("data"));
            const std::string far = dir.file("data/far.tt");
            struct Case {
                const char* name;
                std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
                bool far_exists;
            };
            const Case cases[] = {
                {"relative", {{"link.tt", "data/far.tt"}}, true},
                {"absolute", {{"link.tt", far}}, true},
                {"chain through a folder link", {{"link.tt", "to-data/far.tt"}, {"to-data", "data"}}, true},
                {"chain of links", {{"link.tt", "link2.tt"}, {"link2.tt", "data/far.tt"}}, true},
                {"dangling", {{"link.tt", "data/far.tt"}}, false},
            };
            for (const Case& c : cases) {
                std::filesystem::remove(far);
                if (c.far_exists) testing::write_bytes(far, before);
                for (const auto& [name, held] : c.links) ASSERT_EQ(symlink(held.c_str(), dir.file(name).c_str()), 0);
                Captured lines;
                EXPECT_TRUE(save_train(dir.file("link.tt"), train, lines)) << c.name;
                EXPECT_EQ(read_bytes(far).size(), 188u) << c.name;
                for (const auto& [name, held] : c.links) {
                    EXPECT_TRUE(std::filesystem::is_symlink(dir.file(name))) << c.name << " " << name;
                    EXPECT_EQ(std::filesystem::read_symlink(dir.file(name)).string(), held) << c.name;
                    std::filesystem::remove(dir.file(name));
                }
                EXPECT_EQ(names_in(dir.file("data")), std::vector<std::string>{"far.tt"}) << c.name;
                EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"data", "t.tt"})) << c.name;
            }
        })) << "the system lets no process filter its calls";
    }
}

// Paths where no temporary file can take the target's place, tried by an unprivileged process:
// a folder that refuses new files, and a sticky folder where only the owner may rename over a
// file. A writable file is then written in place; a file the process may not write is refused.
TEST(CoresaveKernel, WritesInPlaceWhereTheFolderRefuses)
{
    testing::TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::vector<std::uint8_t> before(77, 0x5A);
    struct Case {
        const char* name;
        mode_t folder_mode, file_mode;
        bool needs_other_owner;  // the file must belong to someone else: only root can arrange it
        bool saved;
    };
    const Case cases[] = {
        {"read-only folder, writable file", 0555, 0666, false, true},
        {"sticky folder, another owner's writable file", 01777, 0666, true, true},
        {"read-only folder, read-only file", 0555, 0444, false, false},
    };
    for (const Case& c : cases) {
        if (c.needs_other_owner && geteuid() != 0) continue;
        const std::string folder = dir.file(c.name);
        const std::string file = folder + "/t.tt";
        std::filesystem::create_directory(folder);
        testing::write_bytes(file, before);
        ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        struct stat old_status {};
        ASSERT_EQ(stat(file.c_str(), &old_status), 0);
        const int status = in_child([&] {
            if (!drop_privileges()) return 2;
            Captured out;
            const bool saved = save_train(file, Train(5, 1.5), out);
            const bool reported = saved ? out.lines.empty()
                                        : out.lines == std::vector<std::string>{"The file " + file + " can not be opened\n"};
            return saved == c.saved && reported ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << c.name;
        struct stat new_status {};
        ASSERT_EQ(stat(file.c_str(), &new_status), 0);
        EXPECT_EQ(new_status.st_ino, old_status.st_ino) << c.name;  // the same file, in place
        EXPECT_EQ(read_bytes(file).size(), c.saved ? 188u : before.size()) << c.name;
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"t.tt"}) << c.name;
        chmod(folder.c_str(), 0755);
    }
}

// What a save over an existing file does when one of its system calls fails, by either route
// (the failures made on purpose, in any folder and without privileges). Where no new file can be
// made beside the target (no inode or quota left, a name too long for the file system, a folder
// that refuses), the target is written in place, once its room is reserved; a rename refused over
// the target has it written in place too. Any other failure keeps the old file byte for byte with
// one line, and no name is left behind, the one given to a complete unnamed file included.
TEST(CoresaveKernel, WhatASaveDoesWhenASystemCallFails)
{
    using testing::Refusal;
    using testing::refuse_new_files;
    using testing::refuse_renames;
    using testing::refuse_unnamed_files;
    const auto plus = [](std::vector<Refusal> a, const std::vector<Refusal>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Refusal named_route = refuse_unnamed_files(EOPNOTSUPP);
    const Refusal no_room_to_reserve = {SYS_fallocate, -1, 0, ENOSPC};
    struct Case {
        const char* name;
        std::vector<Refusal> refusals;
        bool in_place;  // saved in place; otherwise refused: "could not be written" with this
        int error;      // reason, or "can not be opened" where it is 0
        bool unnamed = false;  // a case of the unnamed file only
    };
    const Case cases[] = {
        {"no inode for a new file", {refuse_new_files(ENOSPC)}, true, 0},
        {"no quota for a new file", {refuse_new_files(EDQUOT)}, true, 0},
        {"a temporary name too long for the file system", {refuse_new_files(ENAMETOOLONG)}, true, 0},
        {"a folder that refuses new files", {refuse_new_files(EACCES)}, true, 0},
        {"in place, where room cannot be reserved ahead", {refuse_new_files(ENOSPC), {SYS_fallocate, -1, 0, EOPNOTSUPP}},
         true, 0},
        {"in place, with no room for the new bytes", {refuse_new_files(ENOSPC), no_room_to_reserve}, false, ENOSPC},
        {"a new file fails otherwise", {refuse_new_files(EIO)}, false, 0},
        {"unnamed: no room for its name", {{SYS_linkat, -1, 0, ENOSPC}}, false, ENOSPC, true},
        {"unnamed: every hidden name taken", {{SYS_linkat, -1, 0, EEXIST}}, false, EEXIST, true},
        {"unnamed: the rename fails", refuse_renames(EIO), false, EIO, true},
        {"named: the rename fails", plus(refuse_renames(EIO), {named_route}), false, EIO},
        {"unnamed: the rename is refused", refuse_renames(EPERM), true, 0, true},
        {"named: the rename is refused", plus(refuse_renames(EACCES), {named_route}), true, 0},
    };
    testing::TempDir dir;
    const std::string file = dir.file("t.tt");
    const std::vector<std::uint8_t> before(77, 0x5A);
    const Train train(5, 1.5);
    const bool unnamed_files = offers_unnamed_files(dir.path);
    for (const Case& c : cases) {
        if (c.unnamed && !unnamed_files) {
            std::cout << "skipped: " << c.name << ": the temporary folder's file system makes no unnamed files\n";
            continue;
        }
        testing::write_bytes(file, before);
        struct stat old_status {};
        ASSERT_EQ(stat(file.c_str(), &old_status), 0);
        Captured out;
        bool saved = false;
        ASSERT_TRUE(testing::run_refusing(c.refusals, [&] { saved = save_train(file, train, out); }))
            << "the system lets no process filter its calls";
        struct stat new_status {};
        ASSERT_EQ(stat(file.c_str(), &new_status), 0);
        EXPECT_EQ(saved, c.in_place) << c.name;
        if (c.in_place) {
            EXPECT_TRUE(out.lines.empty()) << c.name;
            EXPECT_EQ(new_status.st_ino, old_status.st_ino) << c.name;
            const auto bytes = read_bytes(file);
            ASSERT_EQ(bytes.size(), 188u) << c.name;
            EXPECT_EQ(0, std::memcmp(bytes.data() + 148, train.core.data(), 40)) << c.name;
        } else {
            const std::string line = c.error == 0
                ? "The file " + file + " can not be opened\n"
                : "The file " + file + " could not be written: " + std::strerror(c.error) + "\n";
            EXPECT_EQ(out.lines, std::vector<std::string>{line}) << c.name;
            EXPECT_EQ(read_bytes(file), before) << c.name;
        }
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"t.tt"}) << c.name;
    }
    // Nothing to write in place: a new file that cannot be made is not made.
    std::filesystem::remove(file);
    Captured out;
    bool saved = true;
    ASSERT_TRUE(testing::run_refusing({refuse_new_files(ENOSPC)}, [&] { saved = save_train(file, train, out); }));
    EXPECT_FALSE(saved);
    EXPECT_EQ(out.lines, std::vector<std::string>{"The file " + file + " can not be opened\n"});
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{});
}

// The new file is closed before it has a name only where its file system could report a
// failure there: a failed close (here the duplicate that keeps the file open fails) refuses the
// save and keeps the old file where the file system cannot be told, and is never made on one
// known to report nothing at close (the temporary folder's, where it is such a one).
TEST(CoresaveKernel, TheCloseBeforeNamingIsMadeWhereAFileSystemCouldReportThere)
{
    // F_DUPFD_CLOEXEC alone of the commands a save gives fcntl has this bit.
    const testing::Refusal no_duplicate = {SYS_fcntl, 1, F_DUPFD_CLOEXEC & 0x400, EMFILE};
    struct Case {
        const char* name;
        std::vector<testing::Refusal> refusals;
        bool saved;
    };
    const Case cases[] = {
        {"a file system that reports nothing at close", {no_duplicate}, true},
        {"a file system that cannot be told", {{SYS_fstatfs, -1, 0, ENOSYS}, no_duplicate}, false},
    };
    testing::TempDir dir;
    const std::string file = dir.file("t.tt");
    const std::vector<std::uint8_t> before(77, 0x5A);
    const Train train(5, 1.5);
    struct statfs system {};
    ASSERT_EQ(statfs(dir.path.c_str(), &system), 0);
    const bool reports_nothing = system.f_type == EXT4_SUPER_MAGIC || system.f_type == TMPFS_MAGIC ||
                                 system.f_type == XFS_SUPER_MAGIC || system.f_type == BTRFS_SUPER_MAGIC;
    for (const Case& c : cases) {
        if (c.saved && !reports_nothing) {
            std::cout << "skipped: " << c.name << ": the temporary folder's file system is none of them\n";
            continue;
        }
        testing::write_bytes(file, before);
        Captured out;
        bool saved = false;
        ASSERT_TRUE(testing::run_refusing(c.refusals, [&] { saved = save_train(file, train, out); }))
            << "the system lets no process filter its calls";
        EXPECT_EQ(saved, c.saved) << c.name;
        if (c.saved) {
            EXPECT_TRUE(out.lines.empty()) << c.name;
            EXPECT_EQ(payload_of(file), train.core) << c.name;
        } else {
            EXPECT_EQ(out.lines, std::vector<std::string>{"The file " + file + " could not be closed: " +
                                                          std::strerror(EMFILE) + "\n"})
                << c.name;
            EXPECT_EQ(read_bytes(file), before) << c.name;
        }
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"t.tt"}) << c.name;
    }
}

// A target whose path is close to PATH_MAX (4090 bytes, in folders of 255-byte names), where a
// temporary name beside it makes a path longer than PATH_MAX: the file is replaced whole by
// either route, and a new one made there.
TEST(CoresaveKernel, ATargetCloseToPathMaxIsReplacedWhole)
{
    testing::TempDir dir;
    constexpr std::size_t target_length = 4090;
    std::string folder = dir.path.string();
    std::string base = "t.tt";
    // Every folder name but the last is 255 bytes; the last takes what is left, or the file's
    // name does where less than two bytes are.
    while (folder.size() + 1 + base.size() < target_length) {
        const std::size_t left = target_length - folder.size() - 1 - base.size();
        if (left < 2) {
            base.insert(0, left, 'f');
            break;
        }
        folder += "/" + std::string(std::min<std::size_t>(255, left - 1), 'd');
        ASSERT_TRUE(std::filesystem::create_directory(folder)) << folder.size();
    }
    const std::string file = folder + "/" + base;
    ASSERT_EQ(file.size(), target_length);
    const std::vector<std::uint8_t> before(77, 0x5A);
    const Train train(5, 1.5);
    for (const Route& route : routes) {
        for (const bool existing : {true, false}) {
            if (existing) testing::write_bytes(file, before);
            Captured out;
            bool saved = false;
            ASSERT_TRUE(testing::run_refusing(route.refusals, [&] { saved = save_train(file, train, out); }));
            EXPECT_TRUE(saved) << route.name << (existing ? ", over a file" : ", a new file");
            EXPECT_TRUE(out.lines.empty()) << (out.lines.empty() ? "" : out.lines[0]);
            const auto bytes = read_bytes(file);
            ASSERT_EQ(bytes.size(), 188u) << route.name;
            EXPECT_EQ(0, std::memcmp(bytes.data() + 148, train.core.data(), 40)) << route.name;
            EXPECT_EQ(names_in(folder), std::vector<std::string>{base}) << route.name;
            std::filesystem::remove(file);
        }
    }
}

// A dangling link in a folder deeper than PATH_MAX, where the system cannot name the file made
// through the link: the save either writes that file or is refused and leaves only the links,
// directly and through a chain. The folders are walked to and removed by a child, whose
// working folder is the deepest.
TEST(CoresaveKernel, ADanglingLinkBeyondPathMaxLeavesNoFileWhenRefused)
{
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    };
    const Case cases[] = {
        {"one link", {{"link.tt", "far.tt"}}},
        {"a chain through a folder", {{"link.tt", "sub/mid.tt"}, {"sub/mid.tt", "../far.tt"}}},
    };
    const Train train(5, 1.5);
    const std::string step(255, 'd');
    for (const Case& c : cases) {
        EXPECT_EQ(0, in_child([&] {
            if (chdir(dir.path.c_str()) != 0) return 10;
            std::size_t depth = 0;
            for (; depth * (step.size() + 1) <= PATH_MAX; ++depth)
                if (mkdir(step.c_str(), 0755) != 0 || chdir(step.c_str()) != 0) return 11;
            if (mkdir("sub", 0755) != 0) return 12;
            for (const auto& [name, held] : c.links)
                if (symlink(held.c_str(), name.c_str()) != 0) return 13;
            Captured out;
            const bool saved = save_train("link.tt", train, out);
            const bool far = access("far.tt", F_OK) == 0;
            const int result = saved ? (far && payload_of("far.tt") == train.core ? 0 : 14) : (far ? 15 : 0);
            unlink("far.tt");
            for (const auto& link : c.links) unlink(link.first.c_str());
            rmdir("sub");
            for (; depth > 0; --depth)
                if (chdir("..") != 0 || rmdir(step.c_str()) != 0) return 16;
            return result;
        })) << c.name << " (15: a refusal left the file made through the link)";
    }
}

// The set-user-id and set-group-id bits of a file replaced by a writer other than root, in a
// folder open to it: they stay where the writer owns the file, although writing into a file
// clears them, and go where the replacement cannot take the old file's owner or group, since
// they would lend the writer's identity instead. Skipped where the tests do not run as root.
TEST(CoresaveKernel, SetIdBitsStayOnlyWithTheirOwnerAndGroup)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can give files to another owner";
    testing::TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string folder = dir.file("open");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const std::string file = folder + "/t.tt";
    struct Case {
        uid_t owner;  // and group
        mode_t before, after;
    };
    const Case cases[] = {
        {nobody, 04766, 04766}, {nobody, 02776, 02776}, {nobody, 06777, 06777},
        {0, 04666, 0666}, {0, 02666, 0666}, {0, 06666, 0666}, {0, 0666, 0666},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file);
        testing::write_bytes(file, std::vector<std::uint8_t>(77, 0x5A));
        ASSERT_EQ(chown(file.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(file.c_str(), c.before), 0);
        const int status = in_child([&] {
            if (!drop_privileges()) return 2;
            Captured out;
            return save_train(file, Train(5, 1.5), out) ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << std::oct << c.before;
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, nobody);
        EXPECT_EQ(after.st_mode & 07777, c.after) << std::oct << c.owner << " " << c.before;
        EXPECT_EQ(read_bytes(file).size(), 188u);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"t.tt"});
    }
}

// Whatever exists at the path and is not a regular file is refused with the reader's line before
// anything is written: a FIFO nobody reads (which would hold the host for ever), a socket, a
// device and a folder. Should a wait come back, the alarm ends the test.
TEST(CoresaveKernel, RefusesWhatIsNotARegularFile)
{
    testing::TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir.file("socket");
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(symlink("fifo", dir.file("link-to-fifo").c_str()), 0);
    const auto names = names_in(dir.path);
    std::vector<std::string> paths = {dir.file("fifo"), socket_path, dir.file("folder"),
                                      dir.file("link-to-fifo"), dir.path.string()};
    for (const char* device : {"/dev/null", "/dev/full"})
        if (std::filesystem::exists(device)) paths.push_back(device);
    alarm(20);
    for (const std::string& path : paths) {
        Captured out;
        EXPECT_FALSE(save_train(path, Train(5, 1.5), out)) << path;
        EXPECT_EQ(out.lines, std::vector<std::string>{"The file " + path + " is not a regular file\n"});
    }
    alarm(0);
    close(sock);
    EXPECT_EQ(names_in(dir.path), names);
    EXPECT_EQ(names_in(dir.file("folder")), std::vector<std::string>{});
}


// Linux's protection of symbolic links in sticky world-writable folders (fs.protected_symlinks),
// switched on for the life of this object where it was off and the process may switch it, and
// given its old setting back after. The tests that switch it never run at once (RESOURCE_LOCK).
class ProtectedLinks {
public:
    ProtectedLinks()
    {
        std::ifstream(setting_) >> before_;
        if (before_ == "1") {
            on_ = true;
            return;
        }
        std::ofstream out(setting_);
        out << "1\n";
        out.close();
        std::string now;
        std::ifstream(setting_) >> now;
        on_ = switched_ = now == "1";
    }
    ProtectedLinks(const ProtectedLinks&) = delete;
    ProtectedLinks& operator=(const ProtectedLinks&) = delete;
    ~ProtectedLinks()
    {
        if (switched_) std::ofstream(setting_) << before_ << "\n";
    }
    bool on() const { return on_; }

private:
    const char* setting_ = "/proc/sys/fs/protected_symlinks";
    std::string before_;
    bool on_ = false, switched_ = false;
};

// A link that another user planted in a sticky world-writable folder, to a file of root's or to
// a path of the attacker's choosing, is not followed by a save of root's, as the system follows
// no such link for open: refused with one line, the victim file as it was and the planted path
// not made, whether or not the walk has openat2. The same links, root's own, are followed.
TEST(CoresaveKernel, LinksTheSystemRefusesAreNotFollowed)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
    const ProtectedLinks protection;
    if (!protection.on()) GTEST_SKIP() << "fs.protected_symlinks is off and cannot be switched on";
    testing::TempDir dir;
    const std::string sticky = dir.file("sticky"), victim = dir.file("victim.tt"), planted = dir.file("planted.tt");
    std::filesystem::create_directory(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const std::vector<std::uint8_t> before(77, 0x5A);
    const struct {
        const char* name;
        std::string leads_to;
    } links[] = {{"out.tt", victim}, {"new.tt", planted}};
    for (const Route& route : {routes[0], routes[2]}) {
        for (const auto& link : links) {
            for (const uid_t owner : {nobody, uid_t{0}}) {
                SCOPED_TRACE(std::string(route.name) + ", " + link.name + (owner == 0 ? ", root's" : ", nobody's"));
                testing::write_bytes(victim, before);
                std::filesystem::remove(planted);
                const std::string path = sticky + "/" + link.name;
                std::filesystem::remove(path);
                ASSERT_EQ(symlink(link.leads_to.c_str(), path.c_str()), 0);
                ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
                Captured out;
                bool saved = true;
                ASSERT_TRUE(testing::run_refusing(route.refusals, [&] { saved = save_train(path, Train(5, 1.5), out); }));
                EXPECT_EQ(saved, owner == 0);
                if (owner == 0) {
                    EXPECT_EQ(read_bytes(link.leads_to).size(), 188u);
                } else {
                    EXPECT_EQ(out.lines, std::vector<std::string>{"The file " + path + " can not be opened\n"});
                    EXPECT_EQ(read_bytes(victim), before);
                    EXPECT_FALSE(std::filesystem::exists(planted));
                }
                EXPECT_TRUE(std::filesystem::is_symlink(path));
                EXPECT_EQ(names_in(sticky), std::vector<std::string>{link.name});
                std::filesystem::remove(path);
            }
        }
    }
}

// The links into a process's open files (/proc/self/fd/N, /dev/fd/N, /dev/stdout) name a file
// by what the process holds open, not by a path: they are refused, the file untouched, where the
// system tells them apart (openat2). Without it such a link leads to the file it names, as any
// link does, and is refused where that file has no name that leads to it (deleted).
TEST(CoresaveKernel, LinksIntoOpenFilesAreRefused)
{
    testing::TempDir dir;
    const std::string file = dir.file("open.tt"), deleted = dir.file("deleted.tt");
    const std::vector<std::uint8_t> before(77, 0x5A);
    testing::write_bytes(deleted, before);
    const int deleted_fd = open(deleted.c_str(), O_RDWR);
    ASSERT_GE(deleted_fd, 0);
    std::filesystem::remove(deleted);
    for (const bool openat2 : {true, false}) {
        const std::vector<testing::Refusal> walk = openat2 ? std::vector<testing::Refusal>{}
                                                           : std::vector<testing::Refusal>{no_openat2};
        for (const std::string folder : {"/proc/self/fd/", "/dev/fd/", "/proc/thread-self/fd/"}) {
            testing::write_bytes(file, before);
            const int fd = open(file.c_str(), O_RDWR);  // the file before it is replaced
            ASSERT_GE(fd, 0);
            const std::string path = folder + std::to_string(fd);
            SCOPED_TRACE(path + (openat2 ? "" : ", without openat2"));
            Captured out;
            bool saved = true;
            ASSERT_TRUE(testing::run_refusing(walk, [&] { saved = save_train(path, Train(5, 1.5), out); }));
            EXPECT_EQ(saved, !openat2) << (out.lines.empty() ? "" : out.lines[0]);
            EXPECT_EQ(read_bytes(file).size(), openat2 ? before.size() : 188u);
            if (openat2) {
                EXPECT_EQ(out.lines, std::vector<std::string>{"The file " + path + " can not be opened\n"});
            }
            testing::write_bytes(file, before);
            const std::string to_deleted = "/proc/self/fd/" + std::to_string(deleted_fd);
            Captured lines;
            ASSERT_TRUE(testing::run_refusing(walk, [&] { saved = save_train(to_deleted, Train(5, 1.5), lines); }));
            EXPECT_FALSE(saved);
            EXPECT_EQ(lines.lines, std::vector<std::string>{"The file " + to_deleted + " can not be opened\n"});
            close(fd);
        }
        testing::write_bytes(file, before);
        // Standard output sent to a file, in a child: the file keeps its lines.
        const int status = in_child([&] {
            const int log = open(file.c_str(), O_WRONLY | O_APPEND);
            if (log < 0 || dup2(log, STDOUT_FILENO) < 0) return 2;
            Captured out;
            bool saved = true;
            if (!testing::run_refusing(walk, [&] { saved = save_train("/dev/stdout", Train(5, 1.5), out); })) return 3;
            return saved ? 1 : 0;
        });
        if (openat2) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(read_bytes(file), before);
        }
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"open.tt"});
    }
    close(deleted_fd);
}

// The in-place route never hurts the process that saves: a file this process maps (an array
// over its pages, or the payload being saved itself lying in them) is refused with the file as
// it was and the mapping whole, and a file the process may not write whole under its file-size
// limit is refused before a byte is written, by either route, in a child that does not ignore
// SIGXFSZ (which would kill it).
TEST(CoresaveKernel, TheInPlaceRouteSparesTheSaver)
{
    testing::TempDir dir;
    const std::string file = dir.file("t.tt");
    const Train train(1000, 2.5);  // 8148 bytes
    Captured first;
    ASSERT_TRUE(save_train(file, Train(1000, 0.5), first));
    const auto before = read_bytes(file);
    const std::vector<testing::Refusal> in_place = {testing::refuse_new_files(ENOSPC)};
    const std::string busy = "The file " + file + " could not be written: " + std::strerror(EBUSY) + "\n";
    for (const bool own_payload : {false, true}) {
        SCOPED_TRACE(own_payload ? "the payload saved from the mapping" : "a mapping of the file");
        const int fd = open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        void* map = mmap(nullptr, before.size(), PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        ASSERT_NE(map, MAP_FAILED);
        ttfile::Layout layout;
        Captured out;
        bool saved = true;
        const void* payload = own_payload ? static_cast<const void*>(static_cast<const char*>(map) + 148)
                                          : static_cast<const void*>(train.core.data());
        ASSERT_TRUE(testing::run_refusing(in_place, [&] {
            saved = plan_save(1, train.r.data(), train.n.data(), ttfile::ElementType::real_double, layout, out.sink()) &&
                    static_cast<bool>(coresave(file.c_str(), testing::header_of(0, 1), layout, train.r.data(),
                                               train.n.data(), payload, out.sink(), no_interrupt));
        }));
        EXPECT_FALSE(saved);
        EXPECT_EQ(out.lines, std::vector<std::string>{busy});
        EXPECT_EQ(read_bytes(file), before);
        EXPECT_EQ(0, std::memcmp(map, before.data(), before.size()));
        munmap(map, before.size());
    }
    Captured unmapped;
    bool saved = false;
    ASSERT_TRUE(testing::run_refusing(in_place, [&] { saved = save_train(file, train, unmapped); }));
    EXPECT_TRUE(saved) << "written in place once nothing maps it";

    // Beyond 4096 bytes, with SIGXFSZ as the system sets it.
    for (const bool existing : {true, false}) {
        for (const auto& refusals : {std::vector<testing::Refusal>{}, in_place}) {
            if (!existing && !refusals.empty()) continue;  // nothing to write in place
            SCOPED_TRACE(std::string(existing ? "over a file" : "a new file") + (refusals.empty() ? "" : ", in place"));
            if (existing) testing::write_bytes(file, before);
            else std::filesystem::remove(file);
            const int status = in_child([&] {
                signal(SIGXFSZ, SIG_DFL);
                const rlimit small{4096, 4096};
                if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 2;
                Captured out;
                bool child_saved = true;
                if (!testing::run_refusing(refusals, [&] { child_saved = save_train(file, train, out); })) return 3;
                const std::string line = "The file " + file + " could not be written: " + std::strerror(EFBIG) + "\n";
                return !child_saved && out.lines == std::vector<std::string>{line} ? 0 : 1;
            });
            EXPECT_EQ(status, 0) << "128 + 25 is SIGXFSZ";
            EXPECT_EQ(names_in(dir.path), existing ? std::vector<std::string>{"t.tt"} : std::vector<std::string>{});
            if (existing) {
                EXPECT_EQ(read_bytes(file), before);
            }
        }
    }
}

// A save removes what killed saves of the same target left beside it, and nothing else: only
// regular files of the temporary pattern whose writer's lock is free. A live writer's file (its
// lock held by another process), names of another pattern or target, and a link or FIFO of the
// pattern's name stay.
TEST(CoresaveKernel, ASaveRemovesWhatKilledSavesLeft)
{
    testing::TempDir dir;
    const std::string file = dir.file("t.tt");
    const std::vector<std::string> leftovers = {".t.tt.0123456789ab.tmp", ".t.tt.ffffffffffff.tmp"};
    const std::string live = ".t.tt.a1b2c3d4e5f6.tmp";
    std::vector<std::string> kept = {live, ".t.tt.0123456789AB.tmp", ".t.tt.0123456789a.tmp",
                                     ".t.tt.0123456789abc.tmp", ".t.tt.0123456789ab.tmp.x", "t.tt.0123456789ab.tmp",
                                     ".u.tt.0123456789ab.tmp", ".t.tt.00000000000g.tmp"};
    for (const auto& name : leftovers) testing::write_bytes(dir.file(name), {1, 2, 3});
    for (const auto& name : kept) testing::write_bytes(dir.file(name), {1, 2, 3});
    ASSERT_EQ(symlink(leftovers[0].c_str(), dir.file(".t.tt.aaaaaaaaaaaa.tmp").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file(".t.tt.bbbbbbbbbbbb.tmp").c_str(), 0600), 0);
    kept.push_back(".t.tt.aaaaaaaaaaaa.tmp");
    kept.push_back(".t.tt.bbbbbbbbbbbb.tmp");
    int ready[2], finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(dir.file(live).c_str(), O_WRONLY);
        char byte = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
        if (write(ready[1], &byte, 1) == 1) static_cast<void>(read(finish[0], &byte, 1));
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1) << "the live writer could not lock its file";
    Captured out;
    alarm(20);  // should the FIFO be opened
    EXPECT_TRUE(save_train(file, Train(5, 1.5), out));
    alarm(0);
    EXPECT_EQ(write(finish[1], &byte, 1), 1);
    waitpid(writer, nullptr, 0);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) close(fd);
    kept.push_back("t.tt");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir.path), kept);
}

// Writers killed outright at random moments of saves in a loop, by either route: the target is
// always a whole file, the old one or one of the two saved, and once the next save has run
// nothing is left beside it. The moments come from a fixed seed; nothing is timed.
TEST(CoresaveKernel, KilledWritersLeaveNothingOnceTheNextSaveHasRun)
{
    testing::TempDir dir;
    const std::string file = dir.file("t.tt");
    const Train first(200000, 1.0), second(150000, 2.0), last(5, 3.0);
    std::srand(20270104);
    for (const Route& route : {routes[0], routes[1]}) {
        SCOPED_TRACE(route.name);
        int torn = 0;
        for (int kill_number = 0; kill_number < 64; ++kill_number) {
            Captured out;
            ASSERT_TRUE(save_train(file, last, out));
            const pid_t pid = fork();
            if (pid == 0) {
                if (!(route.refusals.empty() || testing::refuse_calls(route.refusals))) _exit(77);
                for (bool one = true;; one = !one) {
                    Captured lines;
                    save_train(file, one ? first : second, lines);
                }
            }
            usleep(static_cast<useconds_t>(std::rand() % 20000));
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the writer could not take its route";
            const std::vector<double> payload = payload_of(file);
            if (payload != first.core && payload != second.core && payload != last.core) ++torn;
            ASSERT_TRUE(save_train(file, last, out));
            EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"t.tt"}) << "after kill " << kill_number;
        }
        EXPECT_EQ(torn, 0);
    }
}

// A killed writer's leftover is found by the next save in a folder too large to be listed on
// every save (its listing more than one block): the writer, on the named route, is killed in
// the middle of its file, and the next save removes what it left and nothing else.
TEST(CoresaveKernel, ALeftoverIsFoundInALargeFolder)
{
    testing::TempDir dir;
    const std::string file = dir.file("t.tt");
    std::vector<std::string> others;
    for (int k = 0; k < 600; ++k) {
        others.push_back("other" + std::to_string(k) + ".dat");
        testing::write_bytes(dir.file(others.back()), {1});
    }
    struct stat folder {};
    ASSERT_EQ(stat(dir.path.c_str(), &folder), 0);
    ASSERT_GT(folder.st_size, folder.st_blksize) << "the folder's listing fits in one block";
    testing::write_bytes(file, std::vector<std::uint8_t>(77, 0x5A));
    if (!killed_past_the_header(file, [] { return testing::refuse_calls(routes[1].refusals); }))
        GTEST_SKIP() << "the system lets no process filter its calls";
    others.push_back("t.tt");
    std::sort(others.begin(), others.end());
    ASSERT_EQ(names_in(dir.path).size(), others.size() + 1) << "the killed writer left no file";
    Captured out;
    ASSERT_TRUE(save_train(file, Train(5, 1.5), out));
    EXPECT_EQ(names_in(dir.path), others);
}

// A killed writer's leftover is found by the next save in a small folder that the saver may
// search and write but not list, where the listing that stands for the lookups of its own names
// cannot be read: the writer, on the named route, is killed in the middle of its file, and the
// next save, run as an owner who may not read the folder, removes what it left.
TEST(CoresaveKernel, ALeftoverIsFoundInAFolderThatMayNotBeListed)
{
    testing::TempDir dir;
    const std::string folder = dir.file("unlisted");
    const std::string file = folder + "/t.tt";
    std::filesystem::create_directory(folder);
    const int status = in_child([&] {
        if (geteuid() == 0 && (chmod(dir.path.c_str(), 0711) != 0 || chown(folder.c_str(), nobody, nobody) != 0))
            return 77;
        if (!drop_privileges()) return 77;
        testing::write_bytes(file, std::vector<std::uint8_t>(77, 0x5A));
        if (!killed_past_the_header(file, [] { return testing::refuse_calls(routes[1].refusals); })) return 77;
        if (names_in(folder).size() != 2) return 2;  // the killed writer left no file
        chmod(folder.c_str(), 0300);
        DIR* const listing = opendir(folder.c_str());
        if (listing != nullptr) closedir(listing);
        Captured out;
        const bool saved = listing == nullptr && save_train(file, Train(5, 1.5), out);
        chmod(folder.c_str(), 0700);
        if (listing != nullptr) return 77;
        return saved && names_in(folder) == std::vector<std::string>{"t.tt"} ? 0 : 1;
    });
    if (status == 77) GTEST_SKIP() << "no way to give up root, filter calls or keep a folder from its owner";
    ASSERT_NE(status, 2) << "the killed writer left no file";
    EXPECT_EQ(status, 0) << "the leftover was not removed";
}

// More saves of one target at once than it has names of its own for new files, by either
// route: every save succeeds, none removes another's new file, and nothing is left beside the
// target once they end.
TEST(CoresaveKernel, ManySavesOfOneTargetAtOnce)
{
    for (const Route& route : {routes[0], routes[1]}) {
        SCOPED_TRACE(route.name);
        ASSERT_TRUE(testing::run_refusing(route.refusals, [&] {
            testing::TempDir dir;
            const std::string file = dir.file("t.tt");
            std::vector<Train> trains;
            for (int k = 0; k < 8; ++k) trains.emplace_back(20000 + 1000 * k, k + 0.5);
            std::vector<Captured> outs(trains.size());
            std::vector<std::thread> writers;
            for (std::size_t k = 0; k < trains.size(); ++k)
                writers.emplace_back([&, k] {
                    for (int save = 0; save < 40; ++save) ASSERT_TRUE(save_train(file, trains[k], outs[k]));
                });
            for (std::thread& writer : writers) writer.join();
            for (const Captured& out : outs) EXPECT_TRUE(out.lines.empty()) << out.lines.front();
            EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"t.tt"});
            const std::vector<double> payload = payload_of(file);
            EXPECT_TRUE(std::any_of(trains.begin(), trains.end(), [&](const Train& t) { return t.core == payload; }));
        })) << "the system lets no process filter its calls";
    }
}

}  // namespace
}  // namespace ttmex
