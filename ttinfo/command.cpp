// ttinfo's command line.
#include "command.hpp"

#include <cstring>

#include "describe.hpp"
#include "escape.hpp"

namespace ttmex {
namespace {

// The caller picks the stream: out for --help, where the text is the result asked for, err for a
// wrong command line.
void print_usage(std::FILE* to, const char* program)
{
    std::fprintf(to,
                 "Usage: %s [--full] FILE...\n"
                 "Prints one line per TT file: d, ranks, mode sizes, element type,\n"
                 "element count, file size and whether the file is well formed.\n"
                 "Lists longer than a line are shortened to their first and last\n"
                 "values and their count; --full prints them whole.\n"
                 "Exit status 1 when any file is malformed or cannot be read.\n"
                 "  --full     print the ranks and mode sizes whole\n"
                 "  --version  print the version\n"
                 "  --help     print this text\n",
                 program);
}

}  // namespace

// Options act in the order given, so "--help --bogus" prints the usage and returns 0, while
// "--bogus --help" returns 2.
int run_ttinfo(const char* program, const char* version_line, std::span<const char* const> args,
               std::FILE* out, std::FILE* err, const std::function<void()>& after_line)
{
    bool full = false;
    // After the loop this is the index of the first file name; in "a.tt --full" it stays 0 and
    // --full is taken as a file.
    std::size_t first = 0;
    // Options come first; "--" ends them, and "-" alone is a file name.
    for (; first < args.size() && args[first][0] == '-' && args[first][1] != '\0'; ++first) {
        const char* option = args[first];
        if (std::strcmp(option, "-h") == 0 || std::strcmp(option, "--help") == 0) {
            print_usage(out, program);
            return 0;
        }
        if (std::strcmp(option, "--version") == 0) {
            std::fprintf(out, "%s\n", version_line);
            return 0;
        }
        if (std::strcmp(option, "--full") == 0) {
            full = true;
        } else if (std::strcmp(option, "--") == 0) {
            // The break skips the loop's own increment, so without this step "--" would itself be
            // described as a file.
            ++first;
            break;
        } else {
            std::fprintf(err, "%s: unknown option ", program);
            print_escaped(err, option);
            std::fputc('\n', err);
            print_usage(err, program);
            return 2;
        }
    }
    if (first >= args.size()) {
        print_usage(err, program);
        return 2;
    }
    bool all_good = true;
    for (std::size_t k = first; k < args.size(); ++k) {
        // The call stands left of && so that a bad file does not keep later ones from being
        // described.
        all_good = describe_file(out, args[k], full) && all_good;
        // Calling an empty std::function, the default here, would throw std::bad_function_call.
        if (after_line) {
            std::fflush(out);
            after_line();
        }
    }
    return all_good ? 0 : 1;
}

}  // namespace ttmex
