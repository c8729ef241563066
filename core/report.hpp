// How kernels report: every failure is one line of text handed to the caller's sink, which the
// host entries forward to the host console and tests capture.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

namespace ttmex {

using Report = std::function<void(const std::string& line)>;

// For callers with nowhere to print, such as the Fortran-callable kernels.
inline void silent(const std::string&) {}

// printf into a std::string; the format is always one of the system's own.
[[gnu::format(printf, 1, 2)]] inline std::string format_line(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    return line;
}

}  // namespace ttmex
