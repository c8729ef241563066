// A reporting sink for tests that keeps every line a kernel reports.
#pragma once

#include <string>
#include <vector>

#include "report.hpp"

namespace ttmex::testing {

struct Captured {
    std::vector<std::string> lines;
    Report sink() { return [this](const std::string& line) { lines.push_back(line); }; }
};

}  // namespace ttmex::testing
