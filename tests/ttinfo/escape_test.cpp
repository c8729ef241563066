// The escaping of the names ttinfo prints: control characters, C1 controls, bytes that form no
// UTF-8 character and the backslash escaped; printable ASCII and valid UTF-8 unchanged.
#include "escape.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace ttmex {
namespace {

// What print_escaped writes for text.
std::string escaped(std::string_view text)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    if (out == nullptr) return "open_memstream failed";
    print_escaped(out, text);
    std::fclose(out);
    std::string result(buffer, size);
    std::free(buffer);
    return result;
}

struct Case {
    const char* what;
    std::string_view text;
    std::string_view printed;
};

// String literals are split where a hex escape would otherwise take the next letter along.
const Case cases[] = {
    {"plain ASCII", "t.tt", "t.tt"},
    {"every printable ASCII character but the backslash", " !~09AZaz[]{}|'\"", " !~09AZaz[]{}|'\""},
    {"two-byte UTF-8", "donn\xc3\xa9" "es.tt", "donn\xc3\xa9" "es.tt"},
    {"three- and four-byte UTF-8", "\xe2\x82\xac \xf0\x9d\x84\x9e", "\xe2\x82\xac \xf0\x9d\x84\x9e"},
    {"U+00A0, the first character past the C1 controls", "\xc2\xa0", "\xc2\xa0"},
    {"U+D7FF and U+E000, either side of the surrogates", "\xed\x9f\xbf\xee\x80\x80",
     "\xed\x9f\xbf\xee\x80\x80"},
    {"U+10FFFF, the last character", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"a newline that would forge a line", "a\nx.tt: well formed", "a\\nx.tt: well formed"},
    {"tab and carriage return", "a\tb\rc", "a\\tb\\rc"},
    {"an escape sequence", "\x1b[31mred\x1b[0m.tt", "\\x1b[31mred\\x1b[0m.tt"},
    {"other C0 controls, NUL included", std::string_view("\x00\x01\x07\x1f", 4), "\\x00\\x01\\x07\\x1f"},
    {"DEL", "a\x7f", "a\\x7f"},
    {"a backslash, so that \\n in a name differs from a newline", "a\\nb\\", "a\\\\nb\\\\"},
    {"C1 controls U+0080, U+009B (CSI), U+009F", "\xc2\x80\xc2\x9b\xc2\x9f",
     "\\xc2\\x80\\xc2\\x9b\\xc2\\x9f"},
    {"Latin-1, not UTF-8", "donn\xe9" "es", "donn\\xe9" "es"},
    {"a stray continuation byte", "a\x80" "b", "a\\x80" "b"},
    {"a lead byte before ASCII", "\xc3(", "\\xc3("},
    {"a sequence cut short at the end", "x\xe2\x82", "x\\xe2\\x82"},
    {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
    {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\xff", "\\xf4\\x90\\x80\\x80\\xf5\\xff"},
    {"empty", "", ""},
};

TEST(TtinfoEscape, ControlsBrokenUtf8AndBackslashEscapedTheRestUnchanged)
{
    for (const Case& c : cases) EXPECT_EQ(escaped(c.text), c.printed) << c.what;
}

// Every byte on its own: printable ASCII as itself, every other byte (a control, DEL, or a byte
// of 0x80 and above, which alone forms no character) as an escape of printable ASCII.
TEST(TtinfoEscape, EveryByteAloneIsItselfOrAnEscapeOfPrintableAscii)
{
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const std::string printed = escaped(std::string_view(&byte, 1));
        if (value >= 0x20 && value < 0x7F && value != '\\') {
            EXPECT_EQ(printed, std::string(1, byte)) << value;
            continue;
        }
        ASSERT_FALSE(printed.empty()) << value;
        EXPECT_EQ(printed[0], '\\') << value;
        for (const char c : printed)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << value << " printed as " << printed;
    }
}

}  // namespace
}  // namespace ttmex
