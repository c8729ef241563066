#include "coresave_kernel.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io.hpp"

namespace ttmex {
namespace {

using file_io::FileDescriptor;
using ttfile::LayoutProblem;

// A file's bytes go in whole or not at all: the new file is written beside the target and
// renamed over it only once complete and closed.
//
// Symbolic links followed before the target is known; beyond this many the open fails (ELOOP).
constexpr int max_link_hops = 40;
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

// The folder part of a path, with its trailing slash ("" for a bare name), and the name after it.
std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path leads to through any symbolic links, so that the link stays a link and the
// file it names is replaced. A dangling link leads to the file it would create.
std::string resolve_links(const std::string& path)
{
    std::string resolved = path;
    for (int hop = 0; hop < max_link_hops; ++hop) {
        struct stat status;
        if (::lstat(resolved.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(resolved.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) break;  // changed under us
        link.resize(static_cast<std::size_t>(length));
        resolved = link[0] == '/' ? link : folder_of(resolved) + link;
    }
    return resolved;
}

// Random hex digits for a temporary name; an exclusive create or link makes the name safe, so
// weak randomness (the clock, when the system has none to give) only costs a retry.
std::string random_tag()
{
    unsigned char bytes[6] = {};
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

// A hidden name beside the target, ".<name>.<12 hex digits>.tmp", that `take` could give a file:
// fresh names are tried while `take` fails because the name exists. The name taken, or "" with
// errno set.
template <class Take>
std::string take_hidden_name(const std::string& base, const Take& take)
{
    std::string stem = ".";
    stem.append(base, 0, max_base_in_temp).push_back('.');
    for (int attempt = 0; attempt < max_name_tries; ++attempt) {
        std::string name = stem + random_tag() + ".tmp";
        if (take(name)) return name;
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

// The path through which a process reaches its own open file by descriptor.
std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// The new file beside the target until it takes the target's place. Where the folder's file
// system offers unnamed files (Linux's O_TMPFILE), it is written without a name, which the
// kernel frees by itself should the writer be killed, and gets its hidden name only once
// complete; elsewhere it is created under that name. The name is removed on every path that does
// not rename it over the target, an interrupt unwinding through the writer included.
class TempFile {
public:
    FileDescriptor file;
    std::string name;  // its name in the folder, once it has one

    explicit TempFile(int folder) : folder_(folder) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { remove(); }

    // Creates it, unnamed where the system offers it, or else under a hidden name; false with
    // errno set when the folder refuses a new file.
    bool create(const std::string& base, mode_t mode) { return create_unnamed(mode) || create_named(base, mode); }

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

    // Any failure here, before a byte is written, falls back on the named route.
    bool create_unnamed(mode_t mode)
    {
#ifdef O_TMPFILE
        file.reset(::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (file.fd < 0) return false;
        // The name comes through /proc; without /proc (in some containers) only a privileged
        // process could give the file a name (AT_EMPTY_PATH), so that route is left here.
        struct stat by_descriptor, by_proc;
        unnamed_ = ::fstat(file.fd, &by_descriptor) == 0 &&
                   ::stat(descriptor_path(file.fd).c_str(), &by_proc) == 0 &&
                   by_proc.st_dev == by_descriptor.st_dev && by_proc.st_ino == by_descriptor.st_ino;
        if (!unnamed_) file.reset(-1);
        return unnamed_;
#else
        static_cast<void>(mode);
        return false;
#endif
    }

    bool create_named(const std::string& base, mode_t mode)
    {
        name = take_hidden_name(base, [&](const std::string& free) {
            file.reset(::openat(folder_, free.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
            return file.fd >= 0;
        });
        return !name.empty();
    }
};

// Gives a replacement the owner and group of the file it replaces where the process may (only
// a privileged process may give a file away; an owner may give it a group they are in), and
// returns the mode to give it once written: the old one, less a set-user-id or set-group-id bit
// whose owner or group the new file did not get, since the bit would lend the writer's identity.
mode_t take_owner_and_group(int fd, const struct stat& old)
{
    const bool owner_and_group = ::fchown(fd, old.st_uid, old.st_gid) == 0;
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

bool plan_save(std::int32_t d, const std::int32_t* r, const std::int32_t* n, std::int32_t datatype,
               ttfile::Layout& layout, const Report& report, const InterruptPoll& poll)
{
    if (!ttfile::check_datatype(datatype, report)) return false;
    switch (ttfile::layout_of(d, r, n, ttfile::element_bytes(datatype), layout, poll)) {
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

bool coresave(const char* filename, const ttfile::TtHeader& header, const ttfile::Layout& layout,
              const std::int32_t* r, const std::int32_t* n, const void* core, std::int64_t& bytes,
              const Report& report, const InterruptPoll& poll)
{
    const auto cannot_open = [&] {
        report(format_line("The file %s can not be opened\n", filename));
        return false;
    };
    const auto not_regular = [&] {
        report(format_line("The file %s is not a regular file\n", filename));
        return false;
    };
    const auto not_written = [&](int error) {
        report(format_line("The file %s could not be written: %s\n", filename, std::strerror(error)));
        return false;
    };
    // File order: the mode sizes come before the ranks.
    const auto d = static_cast<std::size_t>(layout.d);
    const std::int32_t index_pair[2] = {1, layout.d};
    const auto write_sections = [&](int fd) {
        return file_io::write_all(fd, &header, ttfile::header_bytes, poll) &&
               file_io::write_all(fd, index_pair, ttfile::index_pair_bytes, poll) &&
               file_io::write_all(fd, n, sizeof(std::int32_t) * d, poll) &&
               file_io::write_all(fd, r, sizeof(std::int32_t) * (d + 1), poll) &&
               file_io::write_all(fd, core, static_cast<std::size_t>(layout.payload_bytes), poll);
    };
    const auto close_checked = [&](FileDescriptor& file) {
        if (file.close()) return true;
        report(format_line("The file %s could not be closed: %s\n", filename, std::strerror(errno)));
        return false;
    };

    const std::string target = resolve_links(filename);
    const std::string base = base_of(target);
    if (base.empty()) return cannot_open();
    const std::string folder_path = folder_of(target);
    const FileDescriptor folder(
        ::open(folder_path.empty() ? "." : folder_path.c_str(), folder_access | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) return cannot_open();
    // Only a regular file has content to keep; anything else at the path (a FIFO whose reader
    // never reads would hold the host for ever, a device, a folder) is refused untouched.
    struct stat status;
    const bool exists = ::fstatat(folder.fd, base.c_str(), &status, 0) == 0;
    if (!exists && errno != ENOENT) return cannot_open();
    if (exists && !S_ISREG(status.st_mode)) return not_regular();
    // An existing file must be writable, as when it was written in place: its mode protects it.
    // O_NONBLOCK: should the path turn into a FIFO meanwhile, the open fails instead of waiting.
    FileDescriptor old_file;
    if (exists) {
        old_file.fd = ::openat(folder.fd, base.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (old_file.fd < 0) return cannot_open();
        if (::fstat(old_file.fd, &status) != 0 || !S_ISREG(status.st_mode)) return not_regular();
    }
    // The old contents are lost only here, where nothing else can work: what goes wrong from here
    // on costs the file, as it did when every save wrote in place. Where the file system can, the
    // room for the new contents is reserved first, so that a disk too full for them refuses
    // before a byte is overwritten; the old bytes are overwritten, and the rest cut off at the end.
    const auto write_in_place = [&] {
        const int flags = ::fcntl(old_file.fd, F_GETFL);
        if (flags < 0 || ::fcntl(old_file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return cannot_open();
        if (!reserve_room(old_file.fd, layout.file_bytes) || !write_sections(old_file.fd) ||
            ::ftruncate(old_file.fd, static_cast<off_t>(layout.file_bytes)) != 0)
            return not_written(errno);
        if (!close_checked(old_file)) return false;
        bytes = layout.file_bytes;
        return true;
    };

    // A new file gets 0644 less the umask, as open gives it. A replacement stays private while
    // it is written: it takes the old file's owner and group first and its mode last, since
    // writing into a file clears its set-id bits, as fchown does.
    TempFile temp(folder.fd);
    if (!temp.create(base, exists ? 0600 : 0644)) {
        if (exists && no_new_file_beside(errno)) return write_in_place();
        return cannot_open();
    }
    const mode_t mode = exists ? take_owner_and_group(temp.file.fd, status) : 0;
    if (!write_sections(temp.file.fd) || (exists && ::fchmod(temp.file.fd, mode) != 0) || !temp.name_it(base))
        return not_written(errno);
    if (!close_checked(temp.file)) return false;
    if (::renameat(folder.fd, temp.name.c_str(), folder.fd, base.c_str()) != 0) {
        const int error = errno;
        if (exists && rename_refused(error)) {
            temp.remove();
            return write_in_place();
        }
        return not_written(error);
    }
    temp.release();
    bytes = layout.file_bytes;
    return true;
}

}  // namespace ttmex
