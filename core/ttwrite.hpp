// The TT file writer: the checks of a tensor against the format, and the writing of its file.
#pragma once

#include <cstdint>

#include "interrupt.hpp"
#include "report.hpp"
#include "ttfile.hpp"

namespace ttmex {

// The layout of a tensor with d cores, ranks r (d+1) and mode sizes n (d) stored with the
// element type `datatype`; false, after reporting one line, when the type is none of 0 to 3 or
// the format cannot hold the tensor. Everything a save checks is checked here, before any input
// is converted or any file is touched. Polls for the user's interrupt between blocks of sizes.
[[nodiscard]] bool plan_save(std::int32_t d, const std::int32_t* r, const std::int32_t* n,
                             std::int32_t datatype, ttfile::Layout& layout, const Report& report,
                             const InterruptPoll& poll = no_interrupt);

// Writes the TT file `filename` of a tensor planned by plan_save: header, index pair (1, d), the d
// mode sizes, the d+1 ranks and the payload (layout.payload_bytes bytes in the header's element
// type). bytes receives the file's size; false after reporting one line (errno telling the system's
// reason) when the file cannot be opened, written or closed, or exists and is not a regular file.
// Polls for the user's interrupt between chunks of the payload.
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
[[nodiscard]] bool coresave(const char* filename, const ttfile::TtHeader& header,
                            const ttfile::Layout& layout, const std::int32_t* r,
                            const std::int32_t* n, const void* core, std::int64_t& bytes,
                            const Report& report, const InterruptPoll& poll);

}  // namespace ttmex
