// Printing text that came from outside (file names, and lines that quote them) so that it can
// neither forge a line nor send control sequences to a terminal.
#pragma once

#include <cstdio>
#include <string_view>

namespace ttmex {

// Writes text to out with every byte that could act on a terminal or break a line escaped: C0
// controls and DEL as \n, \r, \t or \xhh, the C1 controls U+0080 to U+009F and bytes that form
// no UTF-8 character as \xhh per byte, and the backslash as \\, so that the escaped text tells
// the original apart from any other. Printable ASCII and valid UTF-8 pass unchanged.
void print_escaped(std::FILE* out, std::string_view text);

}  // namespace ttmex
