// ttinfo [--full] FILE...: one line per TT file telling what it holds and whether it is well
// formed, by the reader's own validation. Exit status 1 when any file is malformed or cannot be
// read, 2 for a wrong command line.
#include <cstdio>
#include <cstring>

#include "describe.hpp"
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
    for (int k = first; k < argc; ++k) all_good = ttmex::describe_file(stdout, argv[k], full) && all_good;
    return all_good ? 0 : 1;
}
