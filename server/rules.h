// Who may ask the page's server what: only this machine (the Host it was
// reached by is the loopback address and its port), only the owner (the
// token made at start, from the address once, then from the cookie), and a
// change (listen, send, a favourite) only from the page itself.  Pure:
// what a request says in, the answer to it out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A body larger than this is refused before it is read.
inline constexpr std::size_t MAX_BODY_BYTES = 1 << 20;
// The token's bytes (from the system's random generator), written as hex.
inline constexpr std::size_t TOKEN_BYTES = 32;
// The cookie the first load sets.
inline constexpr std::string_view TOKEN_COOKIE = "d10token";

// The fixed routes; nothing else is served.
struct Route {
    std::string_view method;
    std::string_view path;
    bool changes;  // a POST that changes something: the page's own Origin only
};
inline constexpr std::array<Route, 11> ROUTES{{
    {"GET", "/", false},
    {"GET", "/page.css", false},
    {"GET", "/page.js", false},
    {"GET", "/api/find", false},
    {"GET", "/api/sound", false},
    {"GET", "/api/categories", false},
    {"GET", "/api/send", false},
    {"POST", "/api/bank", false},
    {"POST", "/api/listen", true},
    {"POST", "/api/send", true},
    {"POST", "/api/favourite", true},
}};

// What the rules look at.
struct RequestFacts {
    std::string_view method;
    std::string_view path;          // without the query
    std::string_view host;          // the Host header
    std::optional<std::string_view> origin;          // the Origin header, when sent
    std::optional<std::string_view> fetch_site;      // Sec-Fetch-Site, when sent
    std::optional<std::string_view> query_token;     // ?token=, when given
    std::optional<std::string_view> cookie_token;    // the token cookie, when sent
    std::size_t body_bytes = 0;     // Content-Length (0 when none)
};

enum class Verdict {
    serve,           // answer it
    take_token,      // GET / with the right ?token=: set the cookie, send to "/" without it
    wrong_host,      // 421: not the loopback address and this port (DNS rebinding)
    no_token,        // 403: no token, or not this one
    foreign_origin,  // 403: a change from another page
    cross_site,      // 403: a change the browser marks as from another site
    too_large,       // 413: the body is not read
    no_route,        // 404: not one of the fixed routes (a path outside among them)
    wrong_method,    // 405: a fixed path, another method
};

struct Access {
    std::uint16_t port = 0;
    std::string_view token;  // hex
};

// The verdict on a request.  The token is compared in constant time.
Verdict judge(const RequestFacts& r, const Access& a);
// Its HTTP status and the reason the answer's body gives.
int verdict_status(Verdict v);
std::string_view verdict_reason(Verdict v);

// The route of method and path, or null.
const Route* route_of(std::string_view method, std::string_view path);
// The value of the cookie name in a Cookie header, or nullopt.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);
// A token as hex, from TOKEN_BYTES random bytes of the system's generator;
// empty when it has none to give.
std::string make_token();
