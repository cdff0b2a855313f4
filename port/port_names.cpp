/*
 * Picks one port from a list by its exact name or an unambiguous part of it, and otherwise words
 * the refusal with the names involved.
 */
#include "port/port_names.h"

#include "port/shown_name.h"

#include <vector>

PortMatch match_port_name(std::span<const std::string> names, std::string_view wanted)
{
    if (wanted.empty()) return {-1, "no port name given"};
    std::vector<int> parts;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // An exact name wins even over earlier partial matches: with "ab" and "a" listed, "a"
        // gives index 1.
        if (names[i] == wanted) return {static_cast<int>(i), {}};
        if (names[i].find(wanted) != std::string::npos) parts.push_back(static_cast<int>(i));
    }
    if (parts.size() == 1) return {parts[0], {}};
    if (parts.empty()) {
        std::string known;
        for (const auto& n : names) known += (known.empty() ? "" : ", ") + ("'" + shown_name(n) + "'");
        return {-1, "no port matches '" + shown_name(wanted) + "'" + (known.empty() ? " (there is none)" : " (there are " + known + ")")};
    }
    std::string which;
    for (int i : parts) which += (which.empty() ? "" : " and ") + ("'" + shown_name(names[static_cast<std::size_t>(i)]) + "'");
    return {-1, "'" + shown_name(wanted) + "' matches " + which + "; give more of the name"};
}
