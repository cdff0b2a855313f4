#include "collection/categories.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

namespace {

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};

// Rules are matched byte by byte, case folded in ASCII, without UTF-8: the
// instrument's names are 7-bit, but a name read from a file may hold any
// byte, and a UTF-8 pattern would refuse (not match) every name that is not
// valid UTF-8, so a rule may not ask for it with (*UTF).  "$" is the end of
// the name only, not also before a last newline.
constexpr std::uint32_t COMPILE_OPTIONS = PCRE2_CASELESS | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF;

// The effort a rule may spend on one name.  A plain rule on a name of 16
// bytes takes a few hundred steps; nested repeats on a long name would take
// years, and are stopped here within a fraction of a millisecond (a few
// without machine code).
constexpr std::uint32_t MATCH_LIMIT = 100000;

// Set once, never changed after: shared by every thread.
pcre2_match_context* match_context()
{
    static const std::unique_ptr<pcre2_match_context, MatchContextFree> context = [] {
        std::unique_ptr<pcre2_match_context, MatchContextFree> c(pcre2_match_context_create(nullptr));
        if (!c) throw std::bad_alloc();
        pcre2_set_match_limit(c.get(), MATCH_LIMIT);
        return c;
    }();
    return context.get();
}

// Each thread's own: one pair of offsets is enough to say whether it matched.
pcre2_match_data* match_data()
{
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
    if (!data) throw std::bad_alloc();
    return data.get();
}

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

struct CategoryPattern {
    std::unique_ptr<pcre2_code, CodeFree> code;
};

namespace {

// The rule compiled, or why it cannot be.
std::shared_ptr<const CategoryPattern> compile_rule(const std::string& pattern, std::string& why)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto p = std::make_shared<CategoryPattern>();
    p->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), COMPILE_OPTIONS, &error,
                                &offset, nullptr));
    if (!p->code) {
        PCRE2_UCHAR message[256];
        if (pcre2_get_error_message(error, message, sizeof message) < 0) message[0] = 0;
        why = reinterpret_cast<const char*>(message) + std::string(" at offset ") + std::to_string(offset);
        return nullptr;
    }
    // Machine code where this build of PCRE2 has it; the interpreter else.
    pcre2_jit_compile(p->code.get(), PCRE2_JIT_COMPLETE);
    return p;
}

}  // namespace

std::vector<std::size_t> CategoryRules::matching(std::string_view name) const
{
    std::vector<std::size_t> out;
    const std::string_view n = trim(name);
    if (n.empty()) return out;
    pcre2_match_data* data = match_data();
    pcre2_match_context* context = match_context();
    const auto subject = reinterpret_cast<PCRE2_SPTR>(n.data());
    // 0 and more is a match; no match, the limit reached or any other
    // failure is none.
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (pcre2_match(rules[i].re->code.get(), subject, n.size(), 0, 0, data, context) >= 0) out.push_back(i);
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
        std::string why;
        const std::shared_ptr<const CategoryPattern> re = compile_rule(pattern, why);
        if (!re) {
            out.errors.push_back(where + "the rule is not a regular expression (" + why + ")");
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
