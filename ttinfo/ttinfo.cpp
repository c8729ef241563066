// ttinfo FILE...: one line per TT file telling what it holds and whether it is well formed, by
// the reader's own validation. Exit status 1 when any file is malformed or cannot be read.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
    // The reader's first phase validates every section and checks the payload's length against
    // the file's; the payload itself is not needed. A pipe or device met in a sweep over a folder
    // is refused without being waited on.
    std::string reason;
    ttmex::TtSource source;
    if (!ttmex::open_tt(filename, source, [&](const std::string& line) { reason = line; },
                        ttmex::no_interrupt)) {
        switch (source.problem) {
        case ttmex::TtProblem::cannot_open:
        case ttmex::TtProblem::not_regular:
            std::printf("%s: cannot be read: %s\n", filename,
                        source.error_number != 0 ? std::strerror(source.error_number)
                                                 : "not a regular file");
            break;
        default:
            // The reason is one line; its newline ends ours.
            std::printf("%s: malformed, %lld bytes: %s", filename,
                        static_cast<long long>(source.file_length), reason.c_str());
        }
        return false;
    }
    // The format puts nothing after the payload; the reader ignores such bytes, a check should not.
    const ttmex::TtContents& contents = source.contents;
    const std::int64_t trailing = source.file_length - source.layout.file_bytes;
    std::printf("%s: %s, d %d, ranks [%s], mode sizes [%s], %s, %lld elements, %lld bytes",
                filename, trailing == 0 ? "well formed" : "malformed", static_cast<int>(contents.d),
                joined(contents.r).c_str(), joined(contents.n).c_str(),
                element_type_name(contents.datatype), static_cast<long long>(contents.count),
                static_cast<long long>(source.file_length));
    if (trailing != 0) std::printf(": %lld bytes follow the payload", static_cast<long long>(trailing));
    std::printf("\n");
    return trailing == 0;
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
