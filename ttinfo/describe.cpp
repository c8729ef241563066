// The line that describes one TT file.
#include "describe.hpp"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ttread.hpp"
#include "escape.hpp"

namespace ttmex {
namespace {

// True when the values, separated by spaces, fit in list_shortening.max_chars; looks no further
// than that.
bool fits_a_line(const std::vector<std::int32_t>& values)
{
    std::size_t chars = 0;
    for (const std::int32_t value : values) {
        chars += std::to_string(value).size() + (chars > 0 ? 1 : 0);
        if (chars > list_shortening.max_chars) return false;
    }
    return true;
}

// Prints the list in brackets, whole or shortened: "[1 2 3 ... 4 1] (1001 values)". Printed value
// by value, so that even a list of 2^31 values needs no memory for its text.
void print_list(std::FILE* out, const std::vector<std::int32_t>& values, bool full)
{
    const bool whole = full || fits_a_line(values);
    std::fputc('[', out);
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (!whole && k == list_shortening.head) {
            std::fputs(" ...", out);
            k = values.size() - list_shortening.tail;
        }
        std::fprintf(out, k == 0 ? "%d" : " %d", static_cast<int>(values[k]));
    }
    std::fputc(']', out);
    if (!whole) std::fprintf(out, " (%zu values)", values.size());
}

// Starts a file's line with its name, escaped: a path may hold any byte but NUL, and one with a
// newline or a terminal's control sequence must neither forge a line nor reach the terminal.
void print_name(std::FILE* out, const char* filename)
{
    print_escaped(out, filename);
    std::fputs(": ", out);
}

// Prints the line for one file; false when the file cannot be read or is not well formed.
bool describe_checked(std::FILE* out, const char* filename, bool full)
{
    // The reader's first phase validates every section and checks the payload's length against
    // the file's; the payload itself is not needed. A pipe or device met in a sweep over a folder
    // is refused without being waited on.
    std::string reason;
    TtSource source;
    if (!open_tt(filename, source, [&](const std::string& line) { reason = line; },
                        no_interrupt)) {
        print_name(out, filename);
        switch (source.problem) {
        case TtProblem::cannot_open:
        case TtProblem::not_regular:
            std::fprintf(out, "cannot be read: %s\n", source.error_number != 0
                                                    ? std::strerror(source.error_number)
                                                    : "not a regular file");
            break;
        default: {
            // The reason is one line, and may quote the name: escaped as a whole, without the
            // newline that ends it, it names the file as the start of the line does.
            std::string_view text = reason;
            if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            std::fprintf(out, "malformed, %lld bytes: ", static_cast<long long>(source.file_length));
            print_escaped(out, text);
            std::fputc('\n', out);
        }
        }
        return false;
    }
    // The format puts nothing after the payload; the reader ignores such bytes, a check should not.
    const TtContents& contents = source.contents;
    const std::int64_t trailing = source.file_length - source.layout.file_bytes;
    print_name(out, filename);
    std::fprintf(out, "%s, d %d, ranks ", trailing == 0 ? "well formed" : "malformed",
                static_cast<int>(contents.d));
    print_list(out, contents.r, full);
    std::fputs(", mode sizes ", out);
    print_list(out, contents.n, full);
    std::fprintf(out, ", %s, %lld elements, %lld bytes", ttfile::element_type_name(contents.type),
                static_cast<long long>(contents.count), static_cast<long long>(source.file_length));
    if (trailing != 0) std::fprintf(out, ": %lld bytes follow the payload", static_cast<long long>(trailing));
    std::fprintf(out, "\n");
    return trailing == 0;
}

}  // namespace

bool describe_file(std::FILE* out, const char* filename, bool full)
{
    // Nothing is printed for a file before its sizes are read, where memory may run out.
    try {
        return describe_checked(out, filename, full);
    } catch (const std::bad_alloc&) {
        print_name(out, filename);
        std::fputs("cannot be read: out of memory\n", out);
        return false;
    }
}

}  // namespace ttmex
