// ttinfo's command line as the ttinfo program and python -m ttmex run it: which words are
// options, what goes to which stream, the usage text naming the command, the exit status, and
// the caller's turn after each file's line.
#include "command.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_files.hpp"
#include "tt_io.hpp"

namespace ttmex {
namespace {

// What a stream opened with open_memstream holds, once closed.
class Text {
public:
    Text() : file(open_memstream(&text_, &size_)) {}
    ~Text() { std::free(text_); }
    std::string close()
    {
        std::fclose(file);
        return std::string(text_, size_);
    }
    std::FILE* file;

private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
};

// What a run of the command line args prints to out, err and the status it returns.
struct Outcome {
    int status;
    std::string out, err;
    int turns;  // the caller's, one after each file's line
};

Outcome run(const std::vector<std::string>& words)
{
    std::vector<const char*> args;
    for (const std::string& word : words) args.push_back(word.c_str());
    Text out, err;
    int turns = 0;
    const int status = run_ttinfo("prog", "prog 9.8.7", args, out.file, err.file, [&] { ++turns; });
    return {status, out.close(), err.close(), turns};
}

TEST(TtinfoCommand, CommandLines)
{
    testing::TempDir dir;
    const std::string good = dir.file("good.tt"), dash = dir.file("-x"), missing = dir.file("missing.tt");
    const std::int32_t r[] = {1, 1}, n[] = {5};
    const double core[5] = {};
    for (const std::string& file : {good, dash})
        ASSERT_EQ(testing::save_tt(file.c_str(), testing::header_of(0, 1), 1, r, n, core, [](const std::string&) {}),
                  188);
    const auto line = [](const std::string& file) {
        return file + ": well formed, d 1, ranks [1 1], mode sizes [5], real double, 5 elements, 188 bytes\n";
    };
    const std::string unreadable = missing + ": cannot be read: No such file or directory\n";
    // The usage text names the command it runs as, and no other.
    const std::string usage = run({"--help"}).out;
    EXPECT_EQ(usage.rfind("Usage: prog [--full] FILE...\n", 0), 0u) << usage;
    EXPECT_EQ(usage.find("ttinfo"), std::string::npos) << usage;
    const std::string full_unreadable = "--full: cannot be read: No such file or directory\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out, err;
        int lines;  // turns the caller is given
    };
    const Case cases[] = {
        {"one file", {good}, 0, line(good), "", 1},
        {"a file that cannot be read", {good, missing, good}, 1, line(good) + unreadable + line(good), "", 3},
        {"no file", {}, 2, "", usage, 0},
        {"options alone", {"--full"}, 2, "", usage, 0},
        {"help", {"--help", good}, 0, usage, "", 0},
        {"-h", {"--full", "-h"}, 0, usage, "", 0},
        {"version", {"--version"}, 0, "prog 9.8.7\n", "", 0},
        {"unknown option, escaped", {"--bogus\a", good}, 2, "", "prog: unknown option --bogus\\x07\n" + usage, 0},
        {"-- ends the options", {"--", dash}, 0, line(dash), "", 1},
        {"an option after a file is a file", {good, "--full"}, 1, line(good) + full_unreadable, "", 2},
    };
    for (const Case& c : cases) {
        const Outcome got = run(c.args);
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.out, c.out) << c.name;
        EXPECT_EQ(got.err, c.err) << c.name;
        EXPECT_EQ(got.turns, c.lines) << c.name;
    }
}

// The caller's turn comes after each file's line, with the line already in its stream: a caller
// that passes the lines on (python -m ttmex to sys.stdout) gives each as soon as it is made.
TEST(TtinfoCommand, EachLineIsFlushedBeforeTheCallersTurn)
{
    testing::TempDir dir;
    const std::string missing = dir.file("missing.tt");
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    std::vector<std::size_t> sizes;
    const std::vector<const char*> args = {missing.c_str(), missing.c_str()};
    EXPECT_EQ(run_ttinfo("prog", "prog 1", args, out, stderr, [&] { sizes.push_back(size); }), 1);
    std::fclose(out);
    const std::size_t line = missing.size() + std::string(": cannot be read: No such file or directory\n").size();
    EXPECT_EQ(sizes, (std::vector<std::size_t>{line, 2 * line}));
    std::free(text);
}

}  // namespace
}  // namespace ttmex
