// Printing outside text escaped: control characters, broken UTF-8 and the backslash.
#include "escape.hpp"

#include <cstddef>

namespace ttmex {
namespace {

// The bytes of the UTF-8 character at the start of text, or 0 when they are not one: a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate or a value past
// U+10FFFF. A non-empty text only.
std::size_t utf8_length(std::string_view text)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    // The second byte's range is narrower after some lead bytes; it rules out the overlong
    // forms, the surrogates and what lies past U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    return length;
}

void print_hex(std::FILE* out, unsigned char byte) { std::fprintf(out, "\\x%02x", byte); }

}  // namespace

void print_escaped(std::FILE* out, std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        std::size_t length = 1;
        switch (byte) {
        case '\\': std::fputs("\\\\", out); break;
        case '\n': std::fputs("\\n", out); break;
        case '\r': std::fputs("\\r", out); break;
        case '\t': std::fputs("\\t", out); break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                print_hex(out, byte);
                break;
            }
            length = utf8_length(text.substr(pos));
            if (length == 0) {
                // One byte at a time, so that the next one is judged on its own.
                length = 1;
                print_hex(out, byte);
            } else if (byte == 0xC2 && static_cast<unsigned char>(text[pos + 1]) < 0xA0) {
                // A C1 control: terminals that take 8-bit controls read U+009B as the start of
                // an escape sequence.
                print_hex(out, byte);
                print_hex(out, static_cast<unsigned char>(text[pos + 1]));
            } else {
                std::fwrite(text.data() + pos, 1, length, out);
            }
        }
        pos += length;
    }
}

}  // namespace ttmex
