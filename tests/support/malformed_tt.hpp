// The malformed TT files the reader must refuse, read from the one table of them,
// malformed_tt.txt beside this header: edits of the valid file that a d = 2, r = (1, 2, 1),
// n = (3, 4) train in real double precision gives (268 bytes), each with the one line the reader
// reports. Shared by the reader's tests and the fuzzer's seed corpus.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_files.hpp"

#ifndef TTMEX_TEST_SUPPORT_DIR
#error "TTMEX_TEST_SUPPORT_DIR names the folder of the malformed files' table"
#endif

namespace ttmex::testing {

struct MalformedCase {
    std::string name;
    std::vector<std::string> edits;  // "int32 OFFSET V...", "bytes OFFSET B..." or "cut LENGTH"
    std::string message;             // %s stands for the file name

    // Applies the edits to the bytes of the valid file, in order.
    void edit(std::vector<std::uint8_t>& bytes) const
    {
        for (const std::string& step : edits) {
            std::istringstream in(step);
            std::string kind;
            long long at = 0, value = 0;
            in >> kind >> at;
            if (kind == "cut") {
                bytes.resize(static_cast<std::size_t>(at));
                continue;
            }
            if (kind != "int32" && kind != "bytes") throw std::runtime_error("unknown edit: " + step);
            for (std::size_t k = 0; in >> value; ++k) {
                if (kind == "int32")
                    put_int32(bytes, static_cast<std::size_t>(at) + 4 * k, static_cast<std::int32_t>(value));
                else
                    bytes.at(static_cast<std::size_t>(at) + k) = static_cast<std::uint8_t>(value);
            }
        }
    }
};

inline std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Every case of the table; throws when it cannot be read or a line is not a case.
inline std::vector<MalformedCase> malformed_cases()
{
    const std::string path = std::string(TTMEX_TEST_SUPPORT_DIR) + "/malformed_tt.txt";
    std::ifstream table(path);
    if (!table) throw std::runtime_error("cannot read " + path);
    std::vector<MalformedCase> cases;
    for (std::string line; std::getline(table, line);) {
        if (trimmed(line).empty() || line[0] == '#') continue;
        const auto bar = line.find('|');
        const auto last = line.rfind('|');
        if (bar == last) throw std::runtime_error("not a case: " + line);
        MalformedCase c{trimmed(line.substr(0, bar)), {}, trimmed(line.substr(last + 1)) + "\n"};
        std::istringstream edits(line.substr(bar + 1, last - bar - 1));
        for (std::string step; std::getline(edits, step, ';');) c.edits.push_back(trimmed(step));
        cases.push_back(std::move(c));
    }
    if (cases.empty()) throw std::runtime_error("no case in " + path);
    return cases;
}

}  // namespace ttmex::testing
