#include "file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <vector>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/auxv.h>
#endif

namespace ttmex::file_io {
namespace {

// One system call moves at most this much, so that an interrupt is seen promptly: milliseconds at
// the speed of the page cache, and still a small fraction of a second when the system holds a
// writer back to the disk's own speed, where a call of 64 MiB can block for seconds.
// The calls cost nothing that shows at this size. (Linux stops a single call short of 2 GiB.)
constexpr std::size_t max_chunk = std::size_t{1} << 23;
// Pieces gathered into one call: well under any system's limit (IOV_MAX is 1024 on Linux).
constexpr std::size_t max_pieces = 64;

// The closing thread: the descriptor comes as the value of its argument.
void* close_descriptor(void* descriptor)
{
    ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(descriptor)));
    return nullptr;
}

// Keeps the code of this module (the shared object that holds close_descriptor) in memory until
// the process ends, so that a host that unloads the module (Octave's `clear`) never takes the
// code from under a closing thread. Code linked into the program itself is never unloaded; a
// loaded module is marked as never to be unloaded by the loader itself, which needs no state of
// ours. False where neither can be told.
bool keep_module_loaded()
{
    Dl_info ours{};
    if (::dladdr(reinterpret_cast<void*>(&close_descriptor), &ours) == 0 || ours.dli_fname == nullptr)
        return false;
#ifdef __linux__
    Dl_info program{};
    const auto program_headers = reinterpret_cast<void*>(::getauxval(AT_PHDR));
    if (program_headers != nullptr && ::dladdr(program_headers, &program) != 0 &&
        program.dli_fbase == ours.dli_fbase)
        return true;
#endif
    void* const handle = ::dlopen(ours.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (handle == nullptr) return false;
    ::dlclose(handle);  // the reference taken here goes; the mark stays
    return true;
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t length, const InterruptPoll& poll)
{
    const Piece piece{data, length};
    return write_all(fd, std::span<const Piece>(&piece, 1), poll);
}

bool write_all(int fd, std::span<const Piece> pieces, const InterruptPoll& poll)
{
    // The pieces not yet written whole, the first of them from `skip` bytes on.
    std::size_t first = 0;
    std::size_t skip = 0;
    std::vector<iovec> batch;
    batch.reserve(std::min<std::size_t>(pieces.size(), max_pieces));
    while (first < pieces.size()) {
        // As many pieces as one call takes, cut at max_chunk bytes in all, with a poll before
        // each piece's part, as when each part went out in a call of its own.
        batch.clear();
        std::size_t room = max_chunk;
        for (std::size_t k = first; k < pieces.size() && room > 0 && batch.size() < max_pieces; ++k) {
            const std::size_t from = k == first ? skip : 0;
            const std::size_t length = std::min(room, pieces[k].length - from);
            if (length == 0) continue;
            poll();
            batch.push_back({const_cast<char*>(static_cast<const char*>(pieces[k].data)) + from, length});
            room -= length;
        }
        if (batch.empty()) break;  // only empty pieces left
        const ssize_t written = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {  // no progress and no error: treat as a full device
            errno = ENOSPC;
            return false;
        }
        auto left = static_cast<std::size_t>(written);
        while (first < pieces.size() && left >= pieces[first].length - skip) {
            left -= pieces[first].length - skip;
            ++first;
            skip = 0;
        }
        skip += left;
    }
    return true;
}

std::int64_t read_all(int fd, void* data, std::size_t length, const InterruptPoll& poll)
{
    char* next = static_cast<char*>(data);
    std::int64_t total = 0;
    while (length > 0) {
        poll();
        const ssize_t got = ::read(fd, next, length < max_chunk ? length : max_chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;  // end of file
        next += got;
        total += got;
        length -= static_cast<std::size_t>(got);
    }
    return total;
}

std::int64_t pread_all(int fd, void* data, std::size_t length, std::int64_t offset, Threads threads,
                       const InterruptPoll& poll)
{
    // A chunk is milliseconds of copying from the page cache, which pays for a thread many times.
    const std::size_t chunks = (length + max_chunk - 1) / max_chunk;
    Team team(std::min(threads.count, std::max<std::size_t>(chunks, 1)));
    std::vector<std::int64_t> got(team.size());
    std::vector<int> errors(team.size());
    char* const base = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < length) {
        poll();
        const std::size_t round = std::min(length - done, max_chunk * team.size());
        const std::size_t pieces = (round + max_chunk - 1) / max_chunk;
        team.run(pieces, [&](std::size_t piece) {
            const std::size_t begin = done + piece * max_chunk;
            const std::size_t end = std::min(done + round, begin + max_chunk);
            std::size_t have = 0;
            errors[piece] = 0;
            while (begin + have < end) {
                const ssize_t n = ::pread(fd, base + begin + have, end - begin - have,
                                          static_cast<off_t>(offset) + static_cast<off_t>(begin + have));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) errors[piece] = errno;
                if (n <= 0) break;
                have += static_cast<std::size_t>(n);
            }
            got[piece] = static_cast<std::int64_t>(have);
        });
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            if (errors[piece] != 0) {
                errno = errors[piece];
                return -1;
            }
            const std::size_t wanted = std::min(round - piece * max_chunk, max_chunk);
            if (static_cast<std::size_t>(got[piece]) < wanted)
                return static_cast<std::int64_t>(done + piece * max_chunk) + got[piece];
        }
        done += round;
    }
    return static_cast<std::int64_t>(done);
}

FileDescriptor::~FileDescriptor()
{
    if (fd >= 0) ::close(fd);
}

void FileDescriptor::reset(int descriptor)
{
    if (fd >= 0) ::close(fd);
    fd = descriptor;
}

bool FileDescriptor::close()
{
    const int descriptor = fd;
    fd = -1;
    // After a failed close the descriptor is gone on Linux; it is not retried.
    return ::close(descriptor) == 0;
}

// The thread owns the descriptor alone from its start: nothing of the caller's is shared, and its
// result is of no one's concern (the file has no name left for the caller to see). It starts
// with every signal blocked, so that signals meant for the host's threads never land in it, and
// detached: nothing joins it, and a thread that has not begun is no reason to wait. Should the
// process exit meanwhile, the system closes the descriptor with all the others: the close is all
// that is left to do, and every byte the caller wrote is already in its named file.
bool close_on_own_thread(FileDescriptor& file)
{
    if (file.fd < 0) return false;
    pthread_attr_t attributes;
    if (!keep_module_loaded() || ::pthread_attr_init(&attributes) != 0) {
        file.reset(-1);
        return false;
    }
    sigset_t all, before;
    sigfillset(&all);
    bool started = false;
    if (::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
        ::pthread_sigmask(SIG_SETMASK, &all, &before) == 0) {
        pthread_t thread;
        void* const descriptor = reinterpret_cast<void*>(static_cast<std::intptr_t>(file.fd));
        started = ::pthread_create(&thread, &attributes, close_descriptor, descriptor) == 0;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ::pthread_attr_destroy(&attributes);
    if (started) file.fd = -1;
    else file.reset(-1);
    return started;
}

}  // namespace ttmex::file_io
