// System calls made to fail on purpose in kernel tests: a seccomp filter on one thread, so that a
// test sees a kernel refuse what this one grants (an unnamed file, a link, a rename, room on a
// disk) without a special file system or privileges.
#pragma once

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace ttmex::testing {

// One kind of call that fails with `error`: the system call `call`, and when flags_arg is not
// negative only where its argument number flags_arg has one of the bits of `flags`.
struct Refusal {
    long call;
    int flags_arg;
    std::uint32_t flags;
    int error;
};

// Every open that would make an unnamed file (O_TMPFILE carries O_DIRECTORY, which alone must
// pass), and every open that makes a file by either route.
constexpr std::uint32_t unnamed_file_flag = O_TMPFILE & ~O_DIRECTORY;
inline Refusal refuse_unnamed_files(int error) { return {SYS_openat, 2, unnamed_file_flag, error}; }
inline Refusal refuse_new_files(int error) { return {SYS_openat, 2, O_CREAT | unnamed_file_flag, error}; }

// Every rename, by whichever call the C library makes of it.
inline std::vector<Refusal> refuse_renames(int error)
{
    return {{SYS_renameat, -1, 0, error}, {SYS_renameat2, -1, 0, error}};
}

// Makes the calls fail on the calling thread for the rest of its life, and on the threads and
// processes it starts; false when the system lets no process filter its calls. The test's own
// calls are all native, so the filter needs no check of the architecture.
inline bool refuse_calls(const std::vector<Refusal>& refusals)
{
    std::vector<sock_filter> program;
    for (const Refusal& r : refusals) {
        const auto call = static_cast<std::uint32_t>(r.call);
        const sock_filter fail = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (r.error & SECCOMP_RET_DATA));
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (r.flags_arg < 0) {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
        } else {
            // The low half of the argument, on a little-endian machine.
            const auto argument = static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * r.flags_arg);
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 3));
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, r.flags, 0, 1));
        }
        program.push_back(fail);
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Runs body on a thread of its own on which the calls fail (on this thread when there are none);
// false, without running it, when the system lets no process filter its calls.
inline bool run_refusing(const std::vector<Refusal>& refusals, const std::function<void()>& body)
{
    if (refusals.empty()) {
        body();
        return true;
    }
    bool filtered = false;
    std::thread([&] {
        filtered = refuse_calls(refusals);
        if (filtered) body();
    }).join();
    return filtered;
}

}  // namespace ttmex::testing
