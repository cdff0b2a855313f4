#include "collection/categories.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

bool same_word(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool readable(const std::string& p) { return !p.empty() && ::access(p.c_str(), R_OK) == 0; }

}  // namespace

std::vector<std::size_t> CategoryRules::matching(std::string_view name) const
{
    std::vector<std::size_t> out;
    const std::string_view n = trim(name);
    if (n.empty()) return out;
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (std::regex_search(n.begin(), n.end(), *rules[i].re)) out.push_back(i);
    return out;
}

void read_category_rules(std::string_view text, const std::string& file, CategoryRules& out)
{
    int line_number = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = trim(text.substr(at, end - at));
        at = end + 1;
        ++line_number;
        if (line.empty() || line.front() == '#') continue;
        const std::string where = file + ":" + std::to_string(line_number) + ": ";
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            out.errors.push_back(where + "no ':' between the category's name and its rule");
            continue;
        }
        const std::string name(trim(line.substr(0, colon)));
        const std::string pattern(trim(line.substr(colon + 1)));
        if (name.empty()) {
            out.errors.push_back(where + "no category's name before ':'");
            continue;
        }
        if (name.find_first_of(",[]") != std::string::npos) {
            out.errors.push_back(where + "a category's name holds no ',', '[' or ']'");
            continue;
        }
        if (pattern.empty()) {
            out.errors.push_back(where + "no rule after ':'");
            continue;
        }
        std::shared_ptr<const std::regex> re;
        try {
            re = std::make_shared<const std::regex>(pattern, std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
        } catch (const std::regex_error& e) {
            out.errors.push_back(where + "the rule is not a regular expression (" + e.what() + ")");
            continue;
        }
        bool replaced = false;
        for (auto& r : out.rules)
            if (same_word(r.name, name)) {
                r.pattern = pattern;
                r.re = re;
                replaced = true;
            }
        if (!replaced) out.rules.push_back({name, pattern, re});
    }
}

std::string default_categories_path()
{
    std::vector<std::string> tried;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string exe(self, static_cast<std::size_t>(n));
        const auto slash = exe.rfind('/');
        if (slash != std::string::npos) tried.push_back(exe.substr(0, slash) + "/../share/d10/categories");
    }
#ifdef D10_INSTALLED_DATA
    tried.push_back(std::string(D10_INSTALLED_DATA) + "/d10/categories");
#endif
#ifdef D10_SOURCE_DATA
    tried.push_back(std::string(D10_SOURCE_DATA) + "/d10/categories");
#endif
    for (const auto& p : tried)
        if (readable(p)) return p;
    return {};
}

std::string own_categories_path()
{
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return std::string(x) + "/d10/categories";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/d10/categories";
    return {};
}

CategoryRules load_category_rules()
{
    CategoryRules rules;
    const auto read = [&](const std::string& path, bool needed) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            if (needed) rules.errors.push_back((path.empty() ? std::string("categories") : path) + ": cannot be read");
            return;
        }
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        read_category_rules(text, path, rules);
    };
    const std::string def = default_categories_path();
    if (def.empty())
        rules.errors.push_back("share/d10/categories: the default rules are not installed");
    else
        read(def, true);
    if (const std::string own = own_categories_path(); readable(own)) read(own, false);
    return rules;
}
