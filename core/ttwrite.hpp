// The TT file writer: the checks of a tensor against the format, and the writing of its file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interrupt.hpp"
#include "parallel.hpp"
#include "report.hpp"
#include "ttfile.hpp"

namespace ttmex {

// The layout of a tensor with d cores, ranks r (d+1) and mode sizes n (d) stored with elements
// of `type`; false, after reporting one line, when the format cannot hold the tensor. Everything
// a save checks of the sizes is checked here, before any input is converted or any file is
// touched. Polls for the user's interrupt between blocks of sizes.
[[nodiscard]] bool plan_save(std::int32_t d, const std::int32_t* r, const std::int32_t* n,
                             ttfile::ElementType type, ttfile::Layout& layout, const Report& report,
                             const InterruptPoll& poll = no_interrupt);

// Why a save failed. cannot_open and not_regular mean that the path names no file a save may
// replace or make (not_regular: something other than a regular file is there, untouched); the
// others that making, writing or closing the new file failed.
enum class SaveProblem {
    none,
    cannot_open,
    not_regular,
    write_failed,
    close_failed,
};

// What a save did: the file's size in bytes, or the problem and the system's errno telling why
// (for not_regular, EISDIR for a folder and 0 for anything else, as the reader tells them).
struct SaveResult {
    SaveProblem problem = SaveProblem::none;
    int error_number = 0;
    std::int64_t bytes = -1;
    explicit operator bool() const { return problem == SaveProblem::none; }
};

// Whether a failed save is the system's failure (it names no folder to save in, or making,
// writing or closing the file failed, or the path names a folder), which a binding raises as
// the system's error with error_number, rather than a refusal of what the path names.
constexpr bool is_system_failure(const SaveResult& result)
{
    return result.problem != SaveProblem::none &&
           (result.problem != SaveProblem::not_regular || result.error_number != 0);
}

// Writes the TT file `filename` of a tensor planned by plan_save: header, index pair (1, d), the d
// mode sizes, the d+1 ranks and the payload (layout.payload_bytes bytes in the header's element
// type). Reports one line when the file cannot be opened, written or closed, or exists and is not
// a regular file; the result then says which, with errno. Polls for the user's interrupt between
// chunks of the payload.
//
// The new file is written beside the target and renamed over it once complete: a reader sees the
// old file or the new one, never a mix, and a failure or an interrupt leaves an existing file as it
// was, with nothing left beside it. A file larger than the process's file-size limit is refused
// before anything is touched. Where the folder's file system offers it (Linux's O_TMPFILE, named
// through /proc) the new file has no name until complete and closed, an instant before the rename,
// so that even a writer killed outright almost never leaves it; elsewhere it has a hidden temporary
// name (".<name>.<12 hex digits>.tmp") from the start. Each writer locks its new file (flock) until
// it ends, and a save removes the temporary files of the target whose lock is free: those that
// killed writers left.
//
// The path is walked by the system, which follows every symbolic link itself: each protection it
// gives a walk applies (fs.protected_symlinks refuses a link planted by another user in a sticky
// world-writable folder; every folder's permissions). The link stays a link and the file it leads
// to is replaced; a dangling link is followed where open with O_CREAT would follow it. Links into a
// process's open files (/proc/self/fd/N, /dev/stdout) are refused, where the system tells them
// apart (openat2, Linux 5.6 on; before, such a link leads to the file it names, as any link does,
// if that file still has a name). Without /proc, where the system cannot tell the path of the file
// a link led to, a save through a link is refused, and so is the in-place route, since the
// process's mappings cannot be read. A replaced file keeps its mode and, where the process may, its
// owner and group (a set-id bit only with them); a new one gets 0644 less the umask.
//
// Where no new file can be made in the folder (it refuses new files, has no inode or quota left, or
// takes no name that long) or the rename is refused, but the file is writable, the file is written
// in place once the room for it is reserved, unless this process maps it (an array over its pages
// would change, or the process be killed at its next read when the file shrinks): that is refused
// as "could not be written" with EBUSY's reason. What the in-place route can still lose: another
// process's mapping or reader sees the file change under it (and may be killed when it shrinks),
// and a crash, kill -9 or disk error mid-write leaves it partly written. No fsync: durability
// across a power cut is the file system's.
[[nodiscard]] SaveResult coresave(const char* filename, const ttfile::TtHeader& header,
                                  const ttfile::Layout& layout, const std::int32_t* r,
                                  const std::int32_t* n, const void* core, const Report& report,
                                  const InterruptPoll& poll);

// Saves a tensor planned by plan_save from its core column of layout.count doubles, real parts
// in real and imaginary parts of complex elements in imag, apart (step 1) or interleaved with the
// real parts (step 2, imag = real + 1): written straight from the column where its layout is the
// payload's, otherwise packed into `type` first, on up to threads.count threads. As coresave.
[[nodiscard]] SaveResult save_core(const char* filename, ttfile::ElementType type,
                                   const ttfile::Layout& layout, const std::int32_t* r,
                                   const std::int32_t* n, const double* real, const double* imag,
                                   std::size_t step, Threads threads, const Report& report,
                                   const InterruptPoll& poll);

}  // namespace ttmex
