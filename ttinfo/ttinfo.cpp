// ttinfo [--full] FILE...: one line per TT file telling what it holds and whether it is well
// formed, by the reader's own validation. Exit status 1 when any file is malformed or cannot be
// read, 2 for a wrong command line.
#include <cstdio>
#include <span>

#include "command.hpp"

int main(int argc, char* argv[])
{
    return ttmex::run_ttinfo("ttinfo", "ttinfo " TTMEX_VERSION,
                             std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
                             stdout, stderr);
}
