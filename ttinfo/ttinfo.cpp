// ttinfo FILE...: one line per TT file telling what it holds and whether it is well formed, by
// the reader's own validation. Exit status 1 when any file is malformed or cannot be read.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>

#include "coreload_kernel.hpp"

namespace {

const char* const usage = "Usage: ttinfo FILE...\n"
                          "Prints one line per TT file: d, ranks, mode sizes, element type,\n"
                          "element count, file size and whether the file is well formed.\n"
                          "Exit status 1 when any file is malformed or cannot be read.\n";

const char* element_type_name(int datatype)
{
    switch (datatype) {
    case 0: return "real double";
    case 1: return "complex double";
    case 2: return "real single";
    default: return "complex single";
    }
}

std::string joined(const std::vector<std::int32_t>& values)
{
    std::string text;
    for (const std::int32_t value : values) {
        if (!text.empty()) text += ' ';
        text += std::to_string(value);
    }
    return text;
}

// Prints the line for one file; false when the file cannot be read or is not well formed.
bool describe(const char* filename)
{
    // Looked at and opened here first, so that a file that cannot be read at all is told apart
    // from a malformed one, with the system's reason; and so that a pipe or device met in a
    // sweep over a folder is passed over rather than waited on.
    struct stat status;
    if (::stat(filename, &status) != 0) {
        std::printf("%s: cannot be read: %s\n", filename, std::strerror(errno));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        std::printf("%s: cannot be read: %s\n", filename,
                    S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
        return false;
    }
    if (ttmex::ttfile::FileDescriptor file(::open(filename, O_RDONLY | O_CLOEXEC)); file.fd < 0) {
        std::printf("%s: cannot be read: %s\n", filename, std::strerror(errno));
        return false;
    }
    const auto file_bytes = static_cast<long long>(status.st_size);

    // The reader validates every section; the payload itself is not needed, so it is skipped.
    std::string problem;
    ttmex::TtContents contents;
    const std::int64_t sections = ttmex::coreload(
        filename, contents, [](const ttmex::TtContents&, std::size_t) -> void* { return nullptr; },
        [&](const std::string& line) {
            if (problem.empty()) problem = line.substr(0, line.find('\n'));
        });
    if (sections < 0) {
        std::printf("%s: malformed, %lld bytes: %s\n", filename, file_bytes, problem.c_str());
        return false;
    }
    // The format puts nothing after the payload; the reader ignores such bytes, a check should not.
    const bool well_formed = sections == file_bytes;
    std::printf("%s: %s, d %d, ranks [%s], mode sizes [%s], %s, %lld elements, %lld bytes",
                filename, well_formed ? "well formed" : "malformed", static_cast<int>(contents.d),
                joined(contents.r).c_str(), joined(contents.n).c_str(),
                element_type_name(contents.datatype), static_cast<long long>(contents.count),
                file_bytes);
    if (!well_formed)
        std::printf(": %lld bytes follow the payload", file_bytes - static_cast<long long>(sections));
    std::printf("\n");
    return well_formed;
}

}  // namespace

int main(int argc, char* argv[])
{
    int first = 1;
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--") == 0) first = 2;
    if (first >= argc) {
        std::fputs(usage, stderr);
        return 2;
    }
    bool all_good = true;
    for (int k = first; k < argc; ++k) all_good = describe(argv[k]) && all_good;
    return all_good ? 0 : 1;
}
