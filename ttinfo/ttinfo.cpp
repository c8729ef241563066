// ttinfo [--full] FILE...: one line per TT file telling what it holds and whether it is well
// formed, by the reader's own validation. Exit status 1 when any file is malformed or cannot be
// read, 2 for a wrong command line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "coreload_kernel.hpp"
#include "escape.hpp"

namespace {

const char* const usage = "Usage: ttinfo [--full] FILE...\n"
                          "Prints one line per TT file: d, ranks, mode sizes, element type,\n"
                          "element count, file size and whether the file is well formed.\n"
                          "Lists longer than a line are shortened to their first and last\n"
                          "values and their count; --full prints them whole.\n"
                          "Exit status 1 when any file is malformed or cannot be read.\n"
                          "  --full     print the ranks and mode sizes whole\n"
                          "  --version  print the version\n"
                          "  --help     print this text\n";

// A list is shortened once its values would take more characters than this, about a line.
constexpr std::size_t max_list_chars = 80;
// The values a shortened list keeps at its start and at its end.
constexpr std::size_t head_values = 3;
constexpr std::size_t tail_values = 2;

const char* element_type_name(int datatype)
{
    switch (datatype) {
    case 0: return "real double";
    case 1: return "complex double";
    case 2: return "real single";
    default: return "complex single";
    }
}

// True when the values, separated by spaces, fit in max_list_chars; looks no further than that.
bool fits_a_line(const std::vector<std::int32_t>& values)
{
    std::size_t chars = 0;
    for (const std::int32_t value : values) {
        chars += std::to_string(value).size() + (chars > 0 ? 1 : 0);
        if (chars > max_list_chars) return false;
    }
    return true;
}

// Prints the list in brackets, whole or shortened: "[1 2 3 ... 4 1] (1001 values)". Printed value
// by value, so that even a list of 2^31 values needs no memory for its text.
void print_list(const std::vector<std::int32_t>& values, bool full)
{
    const bool whole = full || fits_a_line(values);
    std::fputc('[', stdout);
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (!whole && k == head_values) {
            std::fputs(" ...", stdout);
            k = values.size() - tail_values;
        }
        std::printf(k == 0 ? "%d" : " %d", static_cast<int>(values[k]));
    }
    std::fputc(']', stdout);
    if (!whole) std::printf(" (%zu values)", values.size());
}

// Starts a file's line with its name, escaped: a path may hold any byte but NUL, and one with a
// newline or a terminal's control sequence must neither forge a line nor reach the terminal.
void print_name(const char* filename)
{
    ttmex::print_escaped(stdout, filename);
    std::fputs(": ", stdout);
}

// Prints the line for one file; false when the file cannot be read or is not well formed.
bool describe(const char* filename, bool full)
{
    // The reader's first phase validates every section and checks the payload's length against
    // the file's; the payload itself is not needed. A pipe or device met in a sweep over a folder
    // is refused without being waited on.
    std::string reason;
    ttmex::TtSource source;
    if (!ttmex::open_tt(filename, source, [&](const std::string& line) { reason = line; },
                        ttmex::no_interrupt)) {
        print_name(filename);
        switch (source.problem) {
        case ttmex::TtProblem::cannot_open:
        case ttmex::TtProblem::not_regular:
            std::printf("cannot be read: %s\n", source.error_number != 0
                                                    ? std::strerror(source.error_number)
                                                    : "not a regular file");
            break;
        default: {
            // The reason is one line, and may quote the name: escaped as a whole, without the
            // newline that ends it, it names the file as the start of the line does.
            std::string_view text = reason;
            if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            std::printf("malformed, %lld bytes: ", static_cast<long long>(source.file_length));
            ttmex::print_escaped(stdout, text);
            std::fputc('\n', stdout);
        }
        }
        return false;
    }
    // The format puts nothing after the payload; the reader ignores such bytes, a check should not.
    const ttmex::TtContents& contents = source.contents;
    const std::int64_t trailing = source.file_length - source.layout.file_bytes;
    print_name(filename);
    std::printf("%s, d %d, ranks ", trailing == 0 ? "well formed" : "malformed",
                static_cast<int>(contents.d));
    print_list(contents.r, full);
    std::fputs(", mode sizes ", stdout);
    print_list(contents.n, full);
    std::printf(", %s, %lld elements, %lld bytes", element_type_name(contents.datatype),
                static_cast<long long>(contents.count), static_cast<long long>(source.file_length));
    if (trailing != 0) std::printf(": %lld bytes follow the payload", static_cast<long long>(trailing));
    std::printf("\n");
    return trailing == 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    bool full = false;
    int first = 1;
    // Options come first; "--" ends them, and "-" alone is a file name.
    for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
        const char* option = argv[first];
        if (std::strcmp(option, "-h") == 0 || std::strcmp(option, "--help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(option, "--version") == 0) {
            std::printf("ttinfo %s\n", TTMEX_VERSION);
            return 0;
        }
        if (std::strcmp(option, "--full") == 0) {
            full = true;
        } else if (std::strcmp(option, "--") == 0) {
            ++first;
            break;
        } else {
            std::fputs("ttinfo: unknown option ", stderr);
            ttmex::print_escaped(stderr, option);
            std::fputc('\n', stderr);
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (first >= argc) {
        std::fputs(usage, stderr);
        return 2;
    }
    bool all_good = true;
    for (int k = first; k < argc; ++k) {
        // A file whose sizes do not fit in memory gets its line like any other, and the next
        // file is still described; nothing was printed for it before the sizes were read.
        bool good = false;
        try {
            good = describe(argv[k], full);
        } catch (const std::bad_alloc&) {
            print_name(argv[k]);
            std::fputs("cannot be read: out of memory\n", stdout);
        }
        all_good = good && all_good;
    }
    return all_good ? 0 : 1;
}
