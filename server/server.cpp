/*
 * Serves the page and its API with cpp-httplib on the loopback address. The constructor installs a
 * handler that judges a request before its body is read or a route is taken; the routes then pass
 * the query or body to PageApi, and put turns the Answer into the response. Call bind first, since
 * the judging, the cookie name and the address use the port it stores, then run, which blocks
 * until another thread calls stop.
 */
#include "server/server.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "server/page.h"
#include "server/rules.h"

struct PageServer::Http {
    httplib::Server server;
};

namespace {

// Null means the header is absent, which is not the same as present but empty. The view points
// into req and is valid no longer than it.
std::optional<std::string_view> header(const httplib::Request& req, const char* name)
{
    if (!req.has_header(name)) return std::nullopt;
    // The request outlives the judgement.
    const auto it = req.headers.find(name);
    return std::string_view(it->second);
}

// A name given twice keeps the value met last: ?x=1&x=2 gives x = 2.
Params params_of(const httplib::Request& req)
{
    Params p;
    for (const auto& [k, v] : req.params) p[k] = v;
    return p;
}

void put(httplib::Response& res, const Answer& a)
{
    res.status = a.status;
    if (!a.filename.empty()) res.set_header("Content-Disposition", "attachment; filename=\"" + a.filename + "\"");
    res.set_content(a.body, a.content_type.c_str());
}

}  // namespace

// The api is held by reference and must outlive the server, whose handlers call it through this.
PageServer::PageServer(PageApi& api, std::string token) : http_(std::make_unique<Http>()), api_(api), token_(std::move(token))
{
    httplib::Server& s = http_->server;
    s.set_payload_max_length(MAX_BODY_BYTES);
    // SO_REUSEADDR alone: the library's default adds SO_REUSEPORT, with which
    // a second server binds the port of one running and the two share its
    // requests, instead of taking the next free port.
    s.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // no-referrer keeps the token of the first address out of Referer headers. The policy bars
    // inline script and style, so both have to be files served from here.
    s.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
         "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    });
    // The rules, before any body is read or any route is taken.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        RequestFacts f;
        f.method = req.method;
        f.path = req.path;
        // Kept in a local so that the text lives until judge returns, whether f copies it or only
        // views it.
        const std::string host = req.get_header_value("Host");
        f.host = host;
        f.origin = header(req, "Origin");
        f.fetch_site = header(req, "Sec-Fetch-Site");
        if (req.has_param("token")) f.query_token = req.params.find("token")->second;
        const std::string cookies = req.get_header_value("Cookie");
        const std::string name = cookie_name();
        f.cookie_token = cookie_value(cookies, name);
        const std::string length = req.get_header_value("Content-Length");
        // No length counts as 0; one that is not all digits, or has more than 12 of them, counts
        // as one byte over the limit. "2048" gives 2048 and "-1" gives MAX_BODY_BYTES + 1. Twelve
        // digits fit in 64 bits, so stoull cannot throw.
        f.body_bytes = length.empty() || length.size() > 12 || length.find_first_not_of("0123456789") != std::string::npos
                           ? (length.empty() ? 0 : MAX_BODY_BYTES + 1)
                           : std::stoull(length);
        const Verdict v = judge(f, Access{static_cast<std::uint16_t>(port_), token_});
        if (v == Verdict::serve) return httplib::Server::HandlerResponse::Unhandled;
        // Trades the token in the address for a cookie: the 303 makes the browser fetch / again
        // without the query.
        if (v == Verdict::take_token) {
            res.status = 303;
            res.set_header("Set-Cookie", name + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
            res.set_header("Location", "/");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The body has not been read, so its bytes could still arrive where the next request on
        // this connection would be expected.
        if (v == Verdict::too_large) res.set_header("Connection", "close");
        put(res, error_answer(verdict_status(v), verdict_reason(v)));
        return httplib::Server::HandlerResponse::Handled;
    });
    for (const char* path : {"/", "/page.css", "/page.js"})
        s.Get(path, [](const httplib::Request& req, httplib::Response& res) {
            const PageFile* f = page_file(req.path);
            res.set_content(std::string(f->text), std::string(f->content_type).c_str());
        });
    // GET routes pass the query, POST routes the raw body. The library runs handlers on a pool of
    // threads, so calls into api_ can overlap.
    s.Get("/api/find", [this](const httplib::Request& req, httplib::Response& res) { put(res, api_.find(params_of(req))); });
    s.Get("/api/sound", [this](const httplib::Request& req, httplib::Response& res) { put(res, api_.sound(params_of(req))); });
    s.Get("/api/categories", [this](const httplib::Request&, httplib::Response& res) { put(res, api_.categories()); });
    s.Get("/api/send", [this](const httplib::Request&, httplib::Response& res) { put(res, api_.send_state()); });
    s.Post("/api/bank", [this](const httplib::Request& req, httplib::Response& res) { put(res, api_.bank(req.body)); });
    s.Post("/api/listen", [this](const httplib::Request& req, httplib::Response& res) { put(res, api_.listen(req.body)); });
    s.Post("/api/send", [this](const httplib::Request& req, httplib::Response& res) { put(res, api_.send(req.body)); });
    s.Post("/api/favourite", [this](const httplib::Request& req, httplib::Response& res) { put(res, api_.favourite(req.body)); });
}

// Defined here, where Http is complete, because unique_ptr needs the full type to delete it.
PageServer::~PageServer() = default;

// Tries the ports in turn and stops at 65535: bind(8710, 20) goes up to 8729, bind(65530, 20)
// makes only six attempts. On failure port_ keeps its value.
int PageServer::bind(int port, int tries)
{
    for (int p = port; p < port + tries && p <= 65535; ++p)
        if (http_->server.bind_to_port("127.0.0.1", p)) return port_ = p;
    return 0;
}

// Needs a bind that succeeded. ended_ is set however the loop came to end, so that a later stop()
// does not wait for it to start.
void PageServer::run()
{
    http_->server.listen_after_bind();
    ended_ = true;
}

// Call it only once run() has been called or is about to be on another thread, since the wait ends
// only when the loop runs or has ended.
void PageServer::stop()
{
    // A stop that comes before the loop has started would be lost: wait for
    // it (a few milliseconds at most) unless it has already ended.
    while (!http_->server.is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    http_->server.stop();
}

std::string PageServer::address() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

// Used both to set the cookie and to find it again, so the two agree; port 8710 gives the ending
// _8710.
std::string PageServer::cookie_name() const { return std::string(TOKEN_COOKIE) + "_" + std::to_string(port_); }
