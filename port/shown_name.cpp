/*
 * Decodes UTF-8 strictly, one character at a time, and uses that to mask terminal controls in a
 * name. shown_name() asks utf8_at() about bytes from 80h up and judges the single byte by itself
 * when the answer has length 0. wide_character() is a separate table lookup on a code point.
 */
#include "port/shown_name.h"

#include <array>
#include <utility>

Utf8Char utf8_at(std::string_view text, std::size_t i)
{
    if (i >= text.size()) return {};
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(i);
    std::size_t length = 0;
    char32_t code = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // up to U+10FFFF
    } else {
        return {};
    }
    if (i + length > text.size()) return {};
    // For C3h A9h the lead leaves 3, and 3 << 6 | 29h gives E9h. Only the second byte has a
    // narrowed range: E0h 9Fh BFh would give 7FFh, which two bytes can encode, so it is refused.
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned b = byte(i + k);
        if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return {};
        code = (code << 6) | (b & 0x3F);
    }
    return {code, length};
}

bool wide_character(char32_t c)
{
    static constexpr std::array<std::pair<char32_t, char32_t>, 12> WIDE{{
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x3FFFD},
    }};
    for (const auto& [first, last] : WIDE)
        if (c >= first && c <= last) return true;
    return false;
}

std::string shown_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
            ++i;
        } else if (const Utf8Char u = utf8_at(name, i); u.length != 0) {
            // C2h 85h decodes to 85h and becomes one '?', while C2h A0h is copied unchanged.
            if (u.code < 0xA0) out += '?';  // a C1 control, encoded
            else out.append(name.substr(i, u.length));
            i += u.length;
        } else {
            out += c < 0xA0 ? '?' : static_cast<char>(c);
            ++i;
        }
    }
    return out;
}
