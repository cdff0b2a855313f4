// The page's server: HTTP on the loopback address, the rules before every
// route, the page's files and the API's answers.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "server/api.h"

// The first port tried, and how many after it when it is taken.
inline constexpr int SERVE_PORT = 8710;
inline constexpr int SERVE_PORT_TRIES = 20;

class PageServer {
public:
    // token: hex, as make_token gives it.
    PageServer(PageApi& api, std::string token);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Binds 127.0.0.1 on port, else on the next free one of tries; the port
    // bound, or 0 when none was free.
    int bind(int port, int tries = SERVE_PORT_TRIES);
    // Serves until stop() (from another thread).
    void run();
    void stop();
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    // The address to open: http://127.0.0.1:PORT/?token=...
    std::string address() const;
    // The cookie that holds the token: one name for each port, since a
    // browser sends a cookie to every port of the host.
    std::string cookie_name() const;

private:
    struct Http;
    std::unique_ptr<Http> http_;
    PageApi& api_;
    std::string token_;
    int port_ = 0;
    std::atomic<bool> ended_{false};
};
