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

// A file's bytes go in whole or not at all: the new file is written beside the target under a
// hidden name and renamed over it only once complete and closed.
//
// Symbolic links followed before the target is known; beyond this many the open fails (ELOOP).
constexpr int max_link_hops = 40;
// Tries for a free temporary name; each draws fresh random bytes.
constexpr int max_name_tries = 100;
// The target's own name is cut to this many bytes in the temporary name, which must stay within
// the usual 255-byte limit of one name.
constexpr std::size_t max_base_in_temp = 200;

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

// Random hex digits for a temporary name; O_EXCL makes the name safe, so weak randomness (the
// clock, when the system has none to give) only costs a retry.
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

// The new file under its hidden name beside the target, removed on every path that does not
// rename it, an interrupt unwinding through the writer included. A process killed outright
// leaves it behind: ".<name>.<12 hex digits>.tmp".
struct TempFile {
    std::string path;
    FileDescriptor file;
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile()
    {
        if (!path.empty()) ::unlink(path.c_str());
    }
    // Creates it exclusively; false with errno set when the folder refuses.
    bool create(const std::string& target, mode_t mode)
    {
        const std::string stem = folder_of(target) + "." + base_of(target).substr(0, max_base_in_temp) + ".";
        for (int attempt = 0; attempt < max_name_tries; ++attempt) {
            std::string name = stem + random_tag() + ".tmp";
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd >= 0) {
                file.fd = fd;
                path = std::move(name);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        errno = EEXIST;
        return false;
    }
    // After the rename the name is the target's: nothing is left to remove.
    void release() { path.clear(); }
};

// Where the folder refuses a new file, the target may still be written in place.
bool folder_refuses(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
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
    if (base_of(target).empty()) return cannot_open();
    // Only a regular file has content to keep; anything else at the path (a FIFO whose reader
    // never reads would hold the host for ever, a device, a folder) is refused untouched.
    struct stat status;
    const bool exists = ::stat(target.c_str(), &status) == 0;
    if (!exists && errno != ENOENT) return cannot_open();
    if (exists && !S_ISREG(status.st_mode)) return not_regular();
    // An existing file must be writable, as when it was written in place: its mode protects it.
    // O_NONBLOCK: should the path turn into a FIFO meanwhile, the open fails instead of waiting.
    FileDescriptor old_file;
    if (exists) {
        old_file.fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (old_file.fd < 0) return cannot_open();
        if (::fstat(old_file.fd, &status) != 0 || !S_ISREG(status.st_mode)) return not_regular();
    }
    // The old contents are lost only here, where nothing else can work: what can go wrong now
    // costs the file, as it did when every save wrote in place.
    const auto write_in_place = [&] {
        const int flags = ::fcntl(old_file.fd, F_GETFL);
        if (flags < 0 || ::fcntl(old_file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return cannot_open();
        if (::ftruncate(old_file.fd, 0) != 0 || !write_sections(old_file.fd)) return not_written(errno);
        if (!close_checked(old_file)) return false;
        bytes = layout.file_bytes;
        return true;
    };

    // A new file gets 0644 less the umask, as open gives it. A replacement is made private
    // first and takes the old file's owner, group and mode before any byte is in it.
    TempFile temp;
    if (!temp.create(target, exists ? 0600 : 0644)) {
        if (exists && folder_refuses(errno)) return write_in_place();
        return cannot_open();
    }
    if (exists) {
        // Only a privileged process may give a file away; anyone may keep a group they are in.
        if (::fchown(temp.file.fd, status.st_uid, status.st_gid) != 0 && errno == EPERM)
            (void)::fchown(temp.file.fd, static_cast<uid_t>(-1), status.st_gid);
        // After fchown, which may clear the set-id bits.
        if (::fchmod(temp.file.fd, status.st_mode & 07777) != 0) return not_written(errno);
    }
    if (!write_sections(temp.file.fd)) return not_written(errno);
    if (!close_checked(temp.file)) return false;
    if (::rename(temp.path.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (exists && rename_refused(error)) {
            ::unlink(temp.path.c_str());
            temp.release();
            return write_in_place();
        }
        return not_written(error);
    }
    temp.release();
    bytes = layout.file_bytes;
    return true;
}

}  // namespace ttmex
