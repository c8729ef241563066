// The malformed TT files the reader must refuse, as edits of the valid file that a d = 2,
// r = (1, 2, 1), n = (3, 4) train in real double precision gives (268 bytes): each with the one
// line the reader reports. Shared by the reader's tests and the fuzzer's seed corpus.
#pragma once

#include <cstdint>
#include <vector>

#include "temp_files.hpp"

namespace ttmex::testing {

struct MalformedCase {
    const char* name;
    void (*edit)(std::vector<std::uint8_t>&);
    const char* message;  // %s stands for the file name
};

inline std::vector<MalformedCase> malformed_cases()
{
    return {
        {"lower-case signature", [](auto& b) { b[0] = 't'; b[1] = 't'; }, "Not a QKR TT file %s\n"},
        {"version 2", [](auto& b) { put_int32(b, 8, 2); },
         "Wrong version of QKR TT file (current is 1), received 2\n"},
        {"datatype byte 0xFF", [](auto& b) { b[20] = 0xFF; }, "Wrong datatype -1\n"},
        {"datatype byte 4", [](auto& b) { b[20] = 4; }, "Wrong datatype 4\n"},
        {"negative d", [](auto& b) { put_int32(b, 128, 3); put_int32(b, 132, 0); },
         "The file %s has an invalid index pair (3, 0)\n"},
        {"d beyond int32", [](auto& b) { put_int32(b, 128, -2147483647 - 1); put_int32(b, 132, 2147483647); },
         "The file %s has an invalid index pair (-2147483648, 2147483647)\n"},
        {"d = 2^30 in a short file", [](auto& b) { put_int32(b, 132, 1 << 30); },
         "The file %s ends before its mode sizes\n"},
        {"one rank too many", [](auto& b) { put_int32(b, 132, 5); b.resize(136 + 20 + 8); },
         "The file %s ends before its ranks\n"},
        {"negative rank", [](auto& b) { put_int32(b, 148, -2); },
         "The file %s holds a negative rank or mode size\n"},
        {"negative mode size", [](auto& b) { put_int32(b, 136, -3); },
         "The file %s holds a negative rank or mode size\n"},
        {"count beyond the limit", [](auto& b) { put_int32(b, 136, 2147483647); put_int32(b, 148, 2); },
         "The file %s holds more elements or payload bytes than a TT file can (2147483647)\n"},
        {"payload bytes beyond the limit", [](auto& b) { put_int32(b, 136, 200000000); },
         "The file %s holds more elements or payload bytes than a TT file can (2147483647)\n"},
        {"sizes larger than the file", [](auto& b) { put_int32(b, 136, 1000); },
         "The file %s ends before its payload\n"},
    };
}

}  // namespace ttmex::testing
