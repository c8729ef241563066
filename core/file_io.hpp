// POSIX file I/O for the file modules: whole reads and writes that survive short transfers and
// interrupted system calls and poll for the user's interrupt between chunks, and an owning
// file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "interrupt.hpp"
#include "parallel.hpp"

namespace ttmex::file_io {

// Writes all of data, continuing after short writes and retrying after interrupted system calls,
// with a poll for the user's interrupt between chunks. False on failure, with errno telling why.
bool write_all(int fd, const void* data, std::size_t length, const InterruptPoll& poll);

// Bytes to write, one of several that go out together.
struct Piece {
    const void* data;
    std::size_t length;
};

// Writes the pieces one after another as write_all writes one, polling before each piece's
// part of a call, but gathering as many as one system call takes into it (writev), so that a
// small file's sections cost one call.
bool write_all(int fd, std::span<const Piece> pieces, const InterruptPoll& poll);

// Reads length bytes or up to the end of the file, continuing after short reads and retrying after
// interrupted system calls, with a poll for the user's interrupt between chunks. Returns the bytes
// read, or -1 on failure with errno telling why.
std::int64_t read_all(int fd, void* data, std::size_t length, const InterruptPoll& poll);

// Reads length bytes from offset on, or up to the end of the file, as read_all does but with
// pread, in chunks shared out among up to threads.count threads, so that a large read from the
// page cache is not bound by one thread's copying; the calling thread polls for the user's
// interrupt between rounds of chunks. The file's offset is left as it was. Returns the bytes read
// before the first that the file did not hold, or -1 with errno set after a failed read.
std::int64_t pread_all(int fd, void* data, std::size_t length, std::int64_t offset, Threads threads,
                       const InterruptPoll& poll);

// Closes a descriptor it owns when it goes out of scope, on every path.
struct FileDescriptor {
    int fd = -1;
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    // Takes the descriptor, closing the one held before.
    void reset(int descriptor);
    // Closes now and reports the result; false with errno set on failure.
    bool close();
};

// Closes the descriptor on a thread of its own, for a last close that costs more than starting
// a thread (the close that frees the blocks of a removed file), so that the caller does not
// wait for it and nothing waits for its result. Where no thread can take it, it is closed here.
// Either way `file` holds none after. True where a thread took it.
bool close_on_own_thread(FileDescriptor& file);

}  // namespace ttmex::file_io
