// Categories by rules on the names: "Name: rule" a line, the rule a
// case-insensitive Perl-compatible regular expression (PCRE2) that one of a
// sound's names must match.  The default rules come with the package; the
// owner's own file adds categories or replaces a rule of the same name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A rule compiled once, matched by every thread at once (read only).
struct CategoryPattern;

struct CategoryRule {
    std::string name;     // as the file spells it
    std::string pattern;  // as written
    std::shared_ptr<const CategoryPattern> re;
};

struct CategoryRules {
    std::vector<CategoryRule> rules;  // the default file's order, own ones after
    // Every problem found, "FILE:LINE: why" (or "FILE: why").
    std::vector<std::string> errors;

    // The categories whose rules match the name (trailing blanks and zero
    // bytes aside), as indexes into rules; the name is bytes, any of them.
    // Safe on several threads at once.  A rule that takes too long on a name
    // (nested repeats such as "(a+)+$") gives up after a bounded effort and
    // does not match it.
    std::vector<std::size_t> matching(std::string_view name) const;
};

// Reads rules from a text, shown as file in errors; a line that cannot be
// used is left out and said in errors; the others are added to rules,
// replacing one of the same name (any case).
void read_category_rules(std::string_view text, const std::string& file, CategoryRules& rules);

// The rules file installed with the programs: beside the running program's
// folder (../share/d10/categories), else where it is installed, else in the
// source tree the programs were built from.  Empty when none is found.
std::string default_categories_path();
// The owner's own: $XDG_CONFIG_HOME/d10/categories, else ~/.config/d10/categories.
std::string own_categories_path();

// The default rules, then the owner's (a missing own file is no error; a
// missing default file is).
CategoryRules load_category_rules();
