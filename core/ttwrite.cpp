#include "ttwrite.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif

#include "file_io.hpp"
#include "payload.hpp"

namespace ttmex {
namespace {

using file_io::FileDescriptor;
using ttfile::LayoutProblem;

// A file's bytes go in whole or not at all: the new file is written beside the target and
// renamed over it only once complete and closed.
//
// Tries for a free temporary name; each draws fresh random bytes.
constexpr int max_name_tries = 100;
// The target's own name is cut to this many bytes in the temporary name, which must stay within
// the usual 255-byte limit of one name.
constexpr std::size_t max_base_in_temp = 200;
// The target's folder is opened only to name files in it: every name below is relative to it,
// so that a temporary name longer than the target's own stays legal however deep the folder is.
// O_PATH and O_SEARCH need no permission on the folder itself, as naming a path through it does.
#if defined(O_PATH)
constexpr int folder_access = O_PATH;
#elif defined(O_SEARCH)
constexpr int folder_access = O_SEARCH;
#else
constexpr int folder_access = O_RDONLY;
#endif

// The path through which a process reaches its own open file by descriptor.
std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Opens path relative to folder as open(2) would, the system following every symbolic link
// itself, so that each protection it applies to a walk (a link another user planted in a
// sticky folder, the permissions of every folder on the way) applies to a save too. Links into
// the open files of a process (/proc/self/fd/N, /dev/stdout, /dev/fd/N) are refused with ELOOP,
// and with no_links every symbolic link is, where the system can tell them apart (openat2,
// Linux 5.6 on). Before that, or where a filter of the process's calls refuses openat2, only
// the plain walk is there: such a link then leads to the file it names, as any link does.
int open_walked(int folder, const char* path, int flags, mode_t mode, bool no_links = false)
{
#if defined(SYS_openat2) && defined(RESOLVE_NO_MAGICLINKS)
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_MAGICLINKS | (no_links ? RESOLVE_NO_SYMLINKS : 0);
    const long fd = ::syscall(SYS_openat2, folder, path, &how, sizeof how);
    // EPERM too: older container filters refuse calls they do not know with it. A walk that
    // itself ends in EPERM ends so again below.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
#else
    static_cast<void>(no_links);
#endif
    return ::openat(folder, path, flags, mode);
}

// The path of the file an open descriptor holds, as the system walked to it; "" with errno set
// where the system cannot tell (no /proc).
std::string path_of(int fd)
{
#ifdef __linux__
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink(descriptor_path(fd).c_str(), path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        if (length >= 0) errno = ENAMETOOLONG;
        return {};
    }
    path.resize(static_cast<std::size_t>(length));
    return path;
#elif defined(F_GETPATH)
    char path[PATH_MAX];
    return ::fcntl(fd, F_GETPATH, path) == 0 ? std::string(path) : std::string();
#else
    static_cast<void>(fd);
    errno = ENOTSUP;
    return {};
#endif
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where a save goes: the folder that holds the file's name, that name, and what the name holds
// (exists false for a name that holds nothing yet).
struct Target {
    FileDescriptor folder;
    std::string base;
    bool exists = false;
    struct stat status {};
};

// Removes the empty file a save made through the dangling link `link` in `folder` where the save
// cannot go on with it: each link's own text is followed from the folder that holds the link,
// hop by hop, which reaches the file even where the system cannot name its whole path (longer
// than PATH_MAX). Only the very file made is removed; errno is kept.
void remove_made_through(int folder, std::string link, const struct stat& made)
{
    const int error = errno;
    constexpr int max_hops = 40;  // the system's own limit on links in one walk
    FileDescriptor at;
    int from = folder;
    for (int hop = 0; hop < max_hops; ++hop) {
        std::string text(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(from, link.c_str(), text.data(), text.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) break;
        text.resize(static_cast<std::size_t>(length));
        const std::size_t slash = text.rfind('/');
        const std::string holder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
        link = slash == std::string::npos ? text : text.substr(slash + 1);
        at.reset(::openat(from, holder.c_str(), folder_access | O_DIRECTORY | O_CLOEXEC));
        from = at.fd;
        struct stat named;
        if (from < 0 || ::fstatat(from, link.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) break;
        if (same_file(named, made)) {
            ::unlinkat(from, link.c_str(), 0);
            break;
        }
        if (!S_ISLNK(named.st_mode)) break;
    }
    errno = error;
}

// The file a symbolic link `base` in `folder` leads to, as the system follows it: its folder,
// opened along the path the system reports for the file, and its name there, which must still
// hold that very file. A dangling link is followed as open with O_CREAT follows one: the system
// creates the file through it (or refuses to), and the empty file this save made is removed
// again at once, leaving its name to the save as a new file's. False with errno set.
bool follow_link(int folder, const std::string& base, Target& target)
{
    FileDescriptor file(open_walked(folder, base.c_str(), folder_access | O_CLOEXEC, 0));
    bool created = false;
    if (file.fd < 0 && errno == ENOENT) {
        file.reset(open_walked(folder, base.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
        created = file.fd >= 0;
    }
    if (file.fd < 0 || ::fstat(file.fd, &target.status) != 0) return false;
    target.exists = !created || target.status.st_size != 0;  // someone else's file, made meanwhile
    if (!S_ISREG(target.status.st_mode)) return true;         // refused by the caller for what it is
    // A refusal from here on leaves no file made through the link.
    const auto refused = [&](int error) {
        if (!target.exists) remove_made_through(folder, base, target.status);
        errno = error;
        return false;
    };
    const std::string path = path_of(file.fd);
    if (path.empty()) return refused(errno);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return refused(ENOENT);
    target.folder.reset(open_walked(AT_FDCWD, slash == 0 ? "/" : path.substr(0, slash).c_str(),
                                    folder_access | O_DIRECTORY | O_CLOEXEC, 0, true));
    target.base = path.substr(slash + 1);
    struct stat named;
    if (target.folder.fd < 0) return refused(errno);
    // Moved or removed meanwhile, or a path the system cannot name.
    if (::fstatat(target.folder.fd, target.base.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(named, target.status))
        return refused(ENOENT);
    if (!target.exists) ::unlinkat(target.folder.fd, target.base.c_str(), 0);
    return true;
}

// Where `filename` leads, as the system walks to it; false with errno set where the walk fails.
bool find_target(const std::string& filename, Target& target)
{
    const std::size_t slash = filename.rfind('/');
    const std::string folder_path = slash == std::string::npos ? "." : filename.substr(0, slash + 1);
    target.base = slash == std::string::npos ? filename : filename.substr(slash + 1);
    if (target.base.empty()) {
        errno = ENOENT;
        return false;
    }
    target.folder.reset(open_walked(AT_FDCWD, folder_path.c_str(), folder_access | O_DIRECTORY | O_CLOEXEC, 0));
    if (target.folder.fd < 0) return false;
    if (::fstatat(target.folder.fd, target.base.c_str(), &target.status, AT_SYMLINK_NOFOLLOW) != 0) {
        target.exists = false;
        return errno == ENOENT;
    }
    target.exists = true;
    if (!S_ISLNK(target.status.st_mode)) return true;
    const FileDescriptor link_folder(target.folder.fd);
    target.folder.fd = -1;
    return follow_link(link_folder.fd, std::string(target.base), target);
}

// Random hex digits for a temporary name; an exclusive create or link makes the name safe, so
// weak randomness (the clock, when the system has none to give) only costs a retry.
constexpr std::size_t tag_bytes = 6;
std::string random_tag()
{
    unsigned char bytes[tag_bytes] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                       (static_cast<unsigned long long>(::getpid()) << 20) ^
                                       static_cast<unsigned long long>(now.tv_sec) << 40;
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    char text[2 * sizeof bytes + 1];
    for (std::size_t k = 0; k < sizeof bytes; ++k) std::snprintf(text + 2 * k, 3, "%02x", bytes[k]);
    return text;
}

// Temporary names beside the target are ".<name>.<12 hex digits>.tmp": the stem, and whether a
// name in the folder is one of them.
constexpr const char* temp_suffix = ".tmp";

std::string temp_stem(const std::string& base)
{
    std::string stem = ".";
    stem.append(base, 0, max_base_in_temp).push_back('.');
    return stem;
}

bool is_temp_name(const std::string& name, const std::string& stem)
{
    const std::size_t suffix = std::strlen(temp_suffix);
    if (name.size() != stem.size() + 2 * tag_bytes + suffix || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - suffix, suffix, temp_suffix) != 0)
        return false;
    for (std::size_t k = stem.size(); k < stem.size() + 2 * tag_bytes; ++k)
        if (std::strchr("0123456789abcdef", name[k]) == nullptr || name[k] == '\0') return false;
    return true;
}

// A save names its new file from a few slots of the target's own, whose digits come from the
// whole name (two names cut to the same stem get slots of their own), so that the cleanup of
// killed saves looks up those names alone, however many files the folder holds. Only where
// every slot is taken at once (as many saves of one target running together) are the digits
// random.
constexpr int slots = 4;

std::string slot_name(const std::string& base, int slot)
{
    // FNV-1a of the name and the slot's number.
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * 1099511628211ull; };
    for (const char c : base) mix(static_cast<unsigned char>(c));
    mix(static_cast<unsigned char>(slot));
    char tag[2 * tag_bytes + 1];
    std::snprintf(tag, sizeof tag, "%0*llx", static_cast<int>(2 * tag_bytes),
                  static_cast<unsigned long long>(hash >> (64 - 8 * tag_bytes)));
    return temp_stem(base) + tag + temp_suffix;
}

// A hidden temporary name beside the target that `take` could give a file: the slots in turn,
// then fresh random names, while `take` fails because the name exists. The name taken, or ""
// with errno set.
template <class Take>
std::string take_hidden_name(const std::string& base, const Take& take)
{
    const std::string stem = temp_stem(base);
    for (int attempt = 0; attempt < slots + max_name_tries; ++attempt) {
        std::string name = attempt < slots ? slot_name(base, attempt) : stem + random_tag() + temp_suffix;
        if (take(name)) return name;
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

// Removes the temporary file `name` in `folder` where it is a killed writer's leftover (see
// remove_leftovers): a regular file, opened, locked, and unlinked only while its name still
// leads to the file locked. Anything else of that name, and a file this process may not open or
// lock, is left as it is.
void remove_if_leftover(int folder, const std::string& name)
{
    struct stat seen, locked;
    // Only a regular file is opened: a FIFO of that name would be released.
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return;
    const FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0 || ::fstat(file.fd, &locked) != 0 || !same_file(locked, seen) ||
        ::flock(file.fd, LOCK_EX | LOCK_NB) != 0)
        return;
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && same_file(seen, locked))
        ::unlinkat(folder, name.c_str(), 0);
}

// Removes the leftovers of the pattern found in the folder's listing; false, having removed
// nothing, where the listing is more than one block or cannot be read.
bool remove_listed_leftovers(int folder, const std::string& base)
{
    struct stat status;
    if (::fstat(folder, &status) == 0 && status.st_size > status.st_blksize) return false;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listing), &::closedir);
    if (!entries) {
        ::close(listing);
        return false;
    }
    const std::string stem = temp_stem(base);
    while (const dirent* entry = ::readdir(entries.get())) {
        // Most names in a folder are told apart by their first bytes.
        if (std::strncmp(entry->d_name, stem.c_str(), stem.size()) != 0) continue;
        const std::string name = entry->d_name;
        if (is_temp_name(name, stem)) remove_if_leftover(folder, name);
    }
    return true;
}

// Every writer holds an exclusive lock on its new file from before the file has a name until
// the writer ends, so that a temporary file whose lock can be taken is provably a killed
// writer's leftover. Removes those of the target's own pattern in the folder: the target's
// slots always, and any other name of the pattern (a writer's that found every slot taken, or
// one an earlier release gave) where the folder's listing fits in one block, which costs no
// more to read than the slots' names to look up, and shows the slots' leftovers too; a large
// folder is not listed on every save (in one of 10,000 files that took 2.3 ms a save), nor one
// this process may not list: there the slots' names alone are looked up.
void remove_leftovers(int folder, const std::string& base)
{
    if (remove_listed_leftovers(folder, base)) return;
    for (int slot = 0; slot < slots; ++slot) remove_if_leftover(folder, slot_name(base, slot));
}

// The type of the file system that holds fd (statfs's f_type, a 32-bit magic number), or 0
// where it cannot be told.
using FileSystem = std::uint32_t;
FileSystem file_system_of(int fd)
{
#ifdef __linux__
    struct statfs system;
    return ::fstatfs(fd, &system) == 0 ? static_cast<FileSystem>(system.f_type) : 0;
#else
    static_cast<void>(fd);
    return 0;
#endif
}

// Whether a close of a file on that file system can report a failure of its own: where the
// system writes back at close (NFS, FUSE, and any file system not known here). The local file
// systems named here do nothing at close that can fail.
bool reports_at_close(FileSystem system)
{
#ifdef __linux__
    switch (system) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
        return false;
    default:
        return true;
    }
#else
    static_cast<void>(system);
    return true;
#endif
}

// The new file beside the target until it takes the target's place. Where the folder's file
// system offers unnamed files (Linux's O_TMPFILE), it is written without a name, which the
// kernel frees by itself should the writer be killed, and gets its hidden name only once
// complete, an instant before the rename; elsewhere it is created under that name. The name is
// removed on every path that does not rename it over the target, an interrupt unwinding through
// the writer included, and the writer's lock (see remove_leftovers) is held from before the file
// has a name until the save ends.
class TempFile {
public:
    FileDescriptor file;
    std::string name;  // its name in the folder, once it has one

    explicit TempFile(int folder) : folder_(folder) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { remove(); }

    // What the system says of the file as made: its owner, group and mode.
    struct stat made {};

    // Creates it, unnamed with unnamed_mode where the system offers it, or else under a hidden
    // name with named_mode; false with errno set when the folder refuses a new file.
    bool create(const std::string& base, mode_t unnamed_mode, mode_t named_mode)
    {
        return create_unnamed(unnamed_mode) || create_named(base, named_mode);
    }

    // Closes the file as its writer sees it, so that what a file system reports only at close
    // (NFS and FUSE write back there) is reported before the file has a name. A duplicate keeps
    // the file and its lock: its last close, which frees the file and on a local file system
    // reports nothing, comes after the rename. On a file system whose closes report nothing,
    // there is nothing to close before. False with errno set.
    bool close_before_naming(FileSystem system)
    {
        if (!reports_at_close(system)) return true;
        const int copy = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return false;
        const bool closed = file.close();
        const int error = errno;
        file.fd = copy;
        errno = error;
        return closed;
    }

    // Gives a complete unnamed file its hidden name (a named one has it already); false with
    // errno set.
    bool name_it(const std::string& base)
    {
        if (!unnamed_) return true;
        const std::string path = descriptor_path(file.fd);
        name = take_hidden_name(base, [&](const std::string& free) {
            return ::linkat(AT_FDCWD, path.c_str(), folder_, free.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        return !name.empty();
    }

    // Unlinks the name, if any.
    void remove()
    {
        if (!name.empty()) ::unlinkat(folder_, name.c_str(), 0);
        name.clear();
    }

    // After the rename the name is the target's: nothing is left to remove.
    void release() { name.clear(); }

private:
    int folder_;
    bool unnamed_ = false;

    // Any failure here, before a byte is written, falls back on the named route. A file system
    // without locks leaves the file unlocked: no other save could lock it either, so none
    // removes it.
    bool create_unnamed(mode_t mode)
    {
#ifdef O_TMPFILE
        file.reset(::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (file.fd < 0) return false;
        // The name comes through /proc; without /proc (in some containers) only a privileged
        // process could give the file a name (AT_EMPTY_PATH), so that route is left here.
        struct stat by_proc;
        unnamed_ = ::fstat(file.fd, &made) == 0 && ::stat(descriptor_path(file.fd).c_str(), &by_proc) == 0 &&
                   same_file(by_proc, made);
        if (!unnamed_) file.reset(-1);
        if (unnamed_) ::flock(file.fd, LOCK_EX | LOCK_NB);
        return unnamed_;
#else
        static_cast<void>(mode);
        return false;
#endif
    }

    // The file has its name an instant before its lock: another save that removed it as a
    // leftover meanwhile (it locked the file first), or anyone holding a lock on it, costs this
    // name, and the next one is tried. The name is left to the lock's holder: a save removes it
    // only while it still leads to the file it locked, where by now it may lead to another
    // writer's new file.
    bool create_named(const std::string& base, mode_t mode)
    {
        name = take_hidden_name(base, [&](const std::string& free) {
            file.reset(::openat(folder_, free.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
            if (file.fd < 0) return false;
            struct stat named;
            const bool locked = ::flock(file.fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
            const bool kept = ::fstat(file.fd, &made) == 0 &&
                              ::fstatat(folder_, free.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                              same_file(made, named);
            if (locked && kept) return true;
            file.reset(-1);
            errno = EEXIST;
            return false;
        });
        return !name.empty();
    }
};

// Gives a replacement the owner and group of the file it replaces where the process may (only
// a privileged process may give a file away; an owner may give it a group they are in), and
// returns the mode to give it once written: the old one, less a set-user-id or set-group-id bit
// whose owner or group the new file did not get, since the bit would lend the writer's identity.
// `made` is what the system said of the new file when it was made (no set-id bit).
mode_t take_owner_and_group(int fd, const struct stat& old, const struct stat& made)
{
    // A new file usually has them already (the writer's own file): the calls, which change the
    // inode, are made only where they change something.
    const bool same_owner = made.st_uid == old.st_uid;
    const bool owner_and_group =
        (same_owner && made.st_gid == old.st_gid) || ::fchown(fd, old.st_uid, old.st_gid) == 0;
    const bool group = owner_and_group || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    mode_t mode = old.st_mode & 07777;
    if (!owner_and_group && old.st_uid != ::geteuid()) mode &= ~static_cast<mode_t>(S_ISUID);
    if (!group) mode &= ~static_cast<mode_t>(S_ISGID);
    return mode;
}

// Reserves the blocks of a file's first `bytes` bytes without changing its size, where the file
// system can; false, with errno set, only when there is no room for them.
bool reserve_room(int fd, std::int64_t bytes)
{
#ifdef FALLOC_FL_KEEP_SIZE
    if (bytes > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0)
        return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
#else
    static_cast<void>(fd);
    static_cast<void>(bytes);
#endif
    return true;
}

// Whether the process may write a file of `bytes` bytes under its file-size limit: a write past
// it raises SIGXFSZ, which ends a process that does not ignore it, and fallocate does not check
// it at all.
bool within_size_limit(std::int64_t bytes)
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           static_cast<std::uint64_t>(bytes) <= static_cast<std::uint64_t>(limit.rlim_cur);
}

// Whether this process maps the file (an array over its pages, say, or the very payload being
// saved): writing it in place would change those pages under their reader, and cutting it
// short would kill the process at its next read. Any mapping of the same inode counts, told by
// device and inode or, where a file system shows mappings under another device (Btrfs), by
// inode and path. Where the mappings cannot be read the answer is yes, with errno set.
bool mapped_here(int fd, const struct stat& status)
{
    std::ifstream maps("/proc/self/maps");
    if (!maps) {
        if (errno == 0) errno = ENOENT;
        return true;
    }
    const std::string path = path_of(fd);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned int major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        int path_at = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu %n", &major_number, &minor_number, &inode,
                        &path_at) < 3 ||
            inode != static_cast<unsigned long long>(status.st_ino))
            continue;
        const bool same_device = major_number == major(status.st_dev) && minor_number == minor(status.st_dev);
        if (same_device || (!path.empty() && path_at > 0 && line.compare(static_cast<std::size_t>(path_at),
                                                                          std::string::npos, path) == 0)) {
            errno = EBUSY;
            return true;
        }
    }
    return false;
}

// Starts writing a complete new file back to the disk before it has a name, where its file
// system would start that inside the rename over an existing file (ext4 always, Btrfs over a
// file that is not empty): the rename then finds the work done, and a writer killed in the
// instant between naming and renaming is unlikely. Elsewhere the file system's own write-back
// takes its time.
void start_writeback_before_rename(int fd, FileSystem system, const struct stat& replaced)
{
#ifdef __linux__
    const bool flushes = system == EXT4_SUPER_MAGIC || (system == BTRFS_SUPER_MAGIC && replaced.st_size > 0);
    if (flushes) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    static_cast<void>(fd);
    static_cast<void>(system);
    static_cast<void>(replaced);
#endif
}

// Whether the last close of the replaced file, which frees its blocks where no other name or
// descriptor keeps it, costs the caller more than starting a thread that makes it (20 us here).
// On a disk it does at every size: the blocks go back through the journal and, on a disk told
// of freed blocks (discard), after a wait for the device (170-300 us at 4 KiB and 13 ms at 64
// MiB on ext4 here). In memory (tmpfs) freeing pages costs 6 us at 4 KiB, 15 us at 64 KiB and
// 40 us at 256 KiB. st_blocks counts 512-byte units.
bool last_close_pays_a_thread(const struct stat& replaced, FileSystem system)
{
    if (replaced.st_nlink > 1 || replaced.st_blocks <= 0) return false;
#ifdef __linux__
    constexpr blkcnt_t memory_blocks = 256;
    if (system == TMPFS_MAGIC || system == RAMFS_MAGIC) return replaced.st_blocks >= memory_blocks;
#else
    static_cast<void>(system);
#endif
    return true;
}

// Where no new file can be made beside the target, the target may still be written in place:
// the folder refuses new files, has no inode or quota left for one, or its file system takes
// shorter names than a temporary one.
bool no_new_file_beside(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT ||
           error == ENAMETOOLONG;
}

// A rename over the target can be refused where writing into it is not: a sticky folder and a
// file of another owner, or a file that is itself a mount point.
bool rename_refused(int error)
{
    return error == EACCES || error == EPERM || error == EBUSY;
}

}  // namespace

bool plan_save(std::int32_t d, const std::int32_t* r, const std::int32_t* n, ttfile::ElementType type,
               ttfile::Layout& layout, const Report& report, const InterruptPoll& poll)
{
    switch (ttfile::layout_of(d, r, n, ttfile::element_bytes(type), layout, poll)) {
    case LayoutProblem::none:
        return true;
    case LayoutProblem::negative_size:
        report("d, the ranks and the mode sizes must not be negative\n");
        break;
    case LayoutProblem::too_many_elements:
        report(format_line("The cores hold more than %lld elements, the most a TT file can hold\n",
                           static_cast<long long>(ttfile::format_limit)));
        break;
    case LayoutProblem::payload_too_large:
        report(format_line("The payload of %lld bytes exceeds %lld, the most a TT file can hold\n",
                           static_cast<long long>(layout.payload_bytes),
                           static_cast<long long>(ttfile::format_limit)));
        break;
    }
    return false;
}

namespace {

// The writer itself: false after reporting one line, with result.problem and .error_number set.
bool write_file(const char* filename, const ttfile::TtHeader& header, const ttfile::Layout& layout,
                const std::int32_t* r, const std::int32_t* n, const void* core, SaveResult& result,
                const Report& report, const InterruptPoll& poll)
{
    // Each line is reported with errno telling why, as the result gives it.
    const auto failed = [&](SaveProblem problem, int error, const std::string& line) {
        result.problem = problem;
        result.error_number = error;
        errno = error;
        report(line);
        return false;
    };
    const auto cannot_open = [&] {
        return failed(SaveProblem::cannot_open, errno, format_line("The file %s can not be opened\n", filename));
    };
    const auto not_regular = [&](mode_t mode) {
        return failed(SaveProblem::not_regular, S_ISDIR(mode) ? EISDIR : 0,
                      format_line("The file %s is not a regular file\n", filename));
    };
    const auto not_written = [&](int error) {
        return failed(SaveProblem::write_failed, error,
                      format_line("The file %s could not be written: %s\n", filename, std::strerror(error)));
    };
    // File order: the mode sizes come before the ranks.
    const auto d = static_cast<std::size_t>(layout.d);
    const std::int32_t index_pair[2] = {1, layout.d};
    // Header, sizes and payload in as few calls as the sizes allow: one for a small file.
    const file_io::Piece sections[] = {{&header, ttfile::header_bytes},
                                       {index_pair, ttfile::index_pair_bytes},
                                       {n, sizeof(std::int32_t) * d},
                                       {r, sizeof(std::int32_t) * (d + 1)},
                                       {core, static_cast<std::size_t>(layout.payload_bytes)}};
    const auto write_sections = [&](int fd) { return file_io::write_all(fd, sections, poll); };
    const auto closed_line = [&] {
        const int error = errno;
        return failed(SaveProblem::close_failed, error,
                      format_line("The file %s could not be closed: %s\n", filename, std::strerror(error)));
    };

    // A file the process may not write whole is refused before anything is touched.
    if (!within_size_limit(layout.file_bytes)) return not_written(EFBIG);
    Target target;
    if (!find_target(filename, target)) return cannot_open();
    // Only a regular file has content to keep; anything else at the path (a FIFO whose reader
    // never reads would hold the host for ever, a device, a folder) is refused untouched.
    if (target.exists && !S_ISREG(target.status.st_mode)) return not_regular(target.status.st_mode);
    const int folder = target.folder.fd;
    const std::string& base = target.base;
    struct stat& status = target.status;
    // An existing file must be writable, as when it was written in place: its mode protects it.
    // O_NONBLOCK: should the path turn into a FIFO meanwhile, the open fails instead of waiting.
    FileDescriptor old_file;
    if (target.exists) {
        old_file.fd = ::openat(folder, base.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (old_file.fd < 0) return cannot_open();
        if (::fstat(old_file.fd, &status) != 0 || !S_ISREG(status.st_mode)) return not_regular(status.st_mode);
    }
    remove_leftovers(folder, base);
    // The old contents are lost only here, where nothing else can work: what goes wrong from here
    // on costs the file, as it did when every save wrote in place. It is refused while this
    // process maps the file. Where the file system can, the room for the new contents is
    // reserved first, so that a disk too full for them refuses before a byte is overwritten; the
    // old bytes are overwritten, and the rest cut off at the end.
    const auto write_in_place = [&] {
        if (mapped_here(old_file.fd, status)) return not_written(errno);
        const int flags = ::fcntl(old_file.fd, F_GETFL);
        if (flags < 0 || ::fcntl(old_file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return cannot_open();
        if (!reserve_room(old_file.fd, layout.file_bytes) || !write_sections(old_file.fd) ||
            ::ftruncate(old_file.fd, static_cast<off_t>(layout.file_bytes)) != 0)
            return not_written(errno);
        if (!old_file.close()) return closed_line();
        result.bytes = layout.file_bytes;
        return true;
    };

    // A new file gets 0644 less the umask, as open gives it. A replacement takes the old file's
    // owner and group before its first byte and its set-id bits last, since writing into a file
    // clears them, as fchown does. Its other bits it may have from the start where it has no
    // name while it is written (no one but its writer can reach it then; the umask may still
    // take some, given back at the end); a named one stays private until written.
    TempFile temp(folder);
    const mode_t unnamed_mode = target.exists ? status.st_mode & 0777 : 0644;
    if (!temp.create(base, unnamed_mode, target.exists ? 0600 : 0644)) {
        if (target.exists && no_new_file_beside(errno)) return write_in_place();
        return cannot_open();
    }
    const mode_t mode = target.exists ? take_owner_and_group(temp.file.fd, status, temp.made) : 0;
    if (!write_sections(temp.file.fd) ||
        (target.exists && mode != (temp.made.st_mode & 07777) && ::fchmod(temp.file.fd, mode) != 0))
        return not_written(errno);
    const FileSystem system = file_system_of(temp.file.fd);
    if (target.exists) start_writeback_before_rename(temp.file.fd, system, status);
    if (!temp.close_before_naming(system)) return closed_line();
    // From the name to the rename nothing else runs: a writer killed between them leaves its
    // temporary file, which the next save of the target removes (a slot's name always; a random
    // one where the folder's listing fits one block).
    if (!temp.name_it(base)) return not_written(errno);
    if (::renameat(folder, temp.name.c_str(), folder, base.c_str()) != 0) {
        const int error = errno;
        if (target.exists && rename_refused(error)) {
            temp.remove();
            return write_in_place();
        }
        return not_written(error);
    }
    temp.release();
    // The old file has no name now: its last close, which frees it, is no longer the caller's.
    if (target.exists && last_close_pays_a_thread(status, system)) file_io::close_on_own_thread(old_file);
    result.bytes = layout.file_bytes;
    return true;
}

}  // namespace

SaveResult coresave(const char* filename, const ttfile::TtHeader& header, const ttfile::Layout& layout,
                    const std::int32_t* r, const std::int32_t* n, const void* core, const Report& report,
                    const InterruptPoll& poll)
{
    SaveResult result;
    static_cast<void>(write_file(filename, header, layout, r, n, core, result, report, poll));
    return result;
}

SaveResult save_core(const char* filename, ttfile::ElementType type, const ttfile::Layout& layout,
                     const std::int32_t* r, const std::int32_t* n, const Doubles& core, Threads threads,
                     const Report& report, const InterruptPoll& poll)
{
    Doubles payload_column = core;
    payload_column.count = static_cast<std::size_t>(layout.count);
    std::unique_ptr<std::byte[]> buffer;
    const std::byte* payload = payload::payload_to_save(payload_column, type, buffer, threads, poll);
    return coresave(filename, ttfile::make_header(type, layout.d), layout, r, n, payload, report, poll);
}

}  // namespace ttmex
