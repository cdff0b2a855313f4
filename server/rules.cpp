/*
 * Decides whether a request is served, from its facts alone and without keeping state. judge runs
 * its tests in a fixed order, host, size, token, route and then origin, and the first that fails
 * gives the verdict; the status and reason are looked up from it afterwards. The token made at
 * start is compared with the one from the address or the cookie.
 */
#include "server/rules.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

namespace {

// An empty token matches nothing, so when make_token has failed no request gets in, not even one
// with an empty cookie.
bool same_token(std::string_view given, std::string_view token)
{
    // Same length first (the length is no secret), then every byte.
    return !token.empty() && given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

bool loopback_host(std::string_view host, std::uint16_t port)
{
    // The port must be present and equal: for 8080 "localhost:8080" passes and "localhost" does
    // not.
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
}

bool own_origin(std::string_view origin, std::uint16_t port)
{
    const std::string p = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
}

}  // namespace

const Route* route_of(std::string_view method, std::string_view path)
{
    for (const Route& r : ROUTES)
        if (r.method == method && r.path == path) return &r;
    return nullptr;
}

Verdict judge(const RequestFacts& r, const Access& a)
{
    if (!loopback_host(r.host, a.port)) return Verdict::wrong_host;
    if (r.body_bytes > MAX_BODY_BYTES) return Verdict::too_large;
    const Route* route = route_of(r.method, r.path);
    // Kept apart from the route so that a known path with another method gives 405 instead of 404.
    const bool known_path = std::any_of(ROUTES.begin(), ROUTES.end(), [&](const Route& x) { return x.path == r.path; });
    const bool cookie_ok = r.cookie_token && same_token(*r.cookie_token, a.token);
    // The address token counts for GET / alone; other paths need the cookie.
    if (route && route->path == "/" && r.query_token && same_token(*r.query_token, a.token))
        return Verdict::take_token;
    // Comes before the route verdicts, so a caller without the token cannot learn which paths
    // exist.
    if (!cookie_ok) return Verdict::no_token;
    if (!known_path) return Verdict::no_route;
    if (!route) return Verdict::wrong_method;
    // A bank request changes nothing and may lack an Origin, but one that names a foreign Origin
    // is still refused.
    if (r.method != "GET") {
        if (r.origin && !own_origin(*r.origin, a.port)) return Verdict::foreign_origin;
        if (r.fetch_site && *r.fetch_site != "same-origin" && *r.fetch_site != "none") return Verdict::cross_site;
        // A change must come from the page: a browser always names its
        // Origin on a POST.
        if (route->changes && !r.origin) return Verdict::foreign_origin;
    }
    return Verdict::serve;
}

int verdict_status(Verdict v)
{
    switch (v) {
    case Verdict::serve: return 200;
    case Verdict::take_token: return 303;
    case Verdict::wrong_host: return 421;
    case Verdict::no_token:
    case Verdict::foreign_origin:
    case Verdict::cross_site: return 403;
    case Verdict::too_large: return 413;
    case Verdict::no_route: return 404;
    case Verdict::wrong_method: return 405;
    }
    return 500;
}

std::string_view verdict_reason(Verdict v)
{
    switch (v) {
    case Verdict::serve: return "";
    case Verdict::take_token: return "";
    case Verdict::wrong_host: return "this server answers only at 127.0.0.1 and localhost with its port";
    case Verdict::no_token: return "no token or a wrong one: open the address d10tool serve printed";
    case Verdict::foreign_origin: return "a change is taken only from the page itself";
    case Verdict::cross_site: return "a change is taken only from the page itself, not from another site";
    case Verdict::too_large: return "the request's body is larger than 1 MB";
    case Verdict::no_route: return "no such page";
    case Verdict::wrong_method: return "this page does not take that method";
    }
    return "";
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name)
{
    // The value is cut at the first '=' and may hold more of them; "a=1; d10token=ff" gives "ff".
    // The first match wins, and the result points into the header, which must outlive it.
    while (!header.empty()) {
        const auto semi = header.find(';');
        std::string_view part = header.substr(0, semi);
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    }
    return std::nullopt;
}

std::string make_token()
{
    std::array<unsigned char, TOKEN_BYTES> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string t;
    for (const unsigned char b : bytes) {
        // High half first: 0x3A becomes "3a", so 32 bytes make 64 characters.
        t += HEX[b >> 4];
        t += HEX[b & 15];
    }
    return t;
}
