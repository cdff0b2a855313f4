#include "port/shown_name.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The length of the valid UTF-8 sequence at name[i] (0 when not one) and
// its code point.
std::size_t utf8_at(std::string_view s, std::size_t i, std::uint32_t& cp)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n = 0;
    std::uint32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool names_utf8(const char* s)
{
    if (!s) return false;
    const std::string v(s);
    for (const char* form : {"UTF-8", "utf-8", "UTF8", "utf8"})
        if (v.find(form) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string shown_name(std::string_view name, bool utf8_locale)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        if (const std::size_t n = utf8_at(name, i, cp)) {
            if (cp <= 0x9F)
                out += '?';  // a C1 control
            else
                out.append(name.substr(i, n));
            i += n;
            continue;
        }
        out += utf8_locale || c <= 0x9F ? '?' : static_cast<char>(c);
        ++i;
    }
    return out;
}

bool locale_is_utf8()
{
    const char* set = std::setlocale(LC_CTYPE, nullptr);
    if (set && std::string(set) != "C" && std::string(set) != "POSIX") return names_utf8(set);
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* v = std::getenv(var); v && *v) return names_utf8(v);
    return false;
}

std::string shown_name(std::string_view name) { return shown_name(name, locale_is_utf8()); }

std::string json_controls_escaped(std::string_view json)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        unsigned code = 0x100;
        if (c == 0x7F)
            code = c;
        else if (c == 0xC2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(json[i + 1]) <= 0x9F)
            code = static_cast<unsigned char>(json[++i]);
        if (code == 0x100) {
            out += static_cast<char>(c);
            continue;
        }
        out += "\\u00";
        out += HEX[code >> 4];
        out += HEX[code & 15];
    }
    return out;
}
