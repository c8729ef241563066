// ttinfo's command line, which the ttinfo program runs and the Python module's `python -m
// ttmex` runs too: its options, its usage text, one line per file and its exit status.
#pragma once

#include <cstdio>
#include <functional>
#include <span>

namespace ttmex {

// Runs the command line `args` (the words after the command's name) of the command `program`:
// options first ("--full"; "--help" or "-h" and "--version" print and end the run; "--" ends the
// options, and "-" alone is a file name), then the line of each file named, to out, by
// describe_file. A wrong command line (an unknown option, no file) writes its complaint and the
// usage text to err. version_line is what --version prints, without its newline. after_line, if
// given, runs after each file's line, with out flushed. The exit status: 0, 1 when any file is
// malformed or cannot be read, 2 for a wrong command line.
int run_ttinfo(const char* program, const char* version_line, std::span<const char* const> args,
               std::FILE* out, std::FILE* err, const std::function<void()>& after_line = {});

}  // namespace ttmex
