// JACK MIDI through one JACK client of our own, with ports of its own: an
// input connected from each source asked for and an output connected to
// each sink.  Messages go out and come in through lock-free rings that the
// server's process thread empties and fills; an eventfd says when bytes
// have come.  The client is closed (which stops the process thread) before
// any ring is freed, and a server that stops is seen through JACK's own
// shutdown notice, so that nothing is ever called through a dead client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct _jack_client;
struct _jack_port;
#include <jack/ringbuffer.h>

class JackPortSet {
public:
    struct OpenError {
        std::string message;
    };
    // A client named client (JACK adds a number when the name is taken);
    // the server is never started.  Throws OpenError ("no JACK server is
    // running").
    explicit JackPortSet(const std::string& client);
    ~JackPortSet();
    JackPortSet(const JackPortSet&) = delete;
    JackPortSet& operator=(const JackPortSet&) = delete;

    // The other clients' MIDI ports: those that send (we read from them)
    // and those that take (we write to them).
    std::vector<std::string> sources() const;
    std::vector<std::string> sinks() const;
    // True while a port of this name exists.
    bool has_port(const std::string& name) const;

    // Before start(): a port of ours (named port_name) that start() connects
    // from source, or to sink.  Their numbers count from 0 in the order
    // added.
    int add_input(const std::string& source, const std::string& port_name);
    int add_output(const std::string& sink, const std::string& port_name);
    // Activates the client and makes the connections; false with the reason
    // when one could not be made (the others are made: see active()).
    // What is sent before the server has run CONNECT_CYCLES cycles after the
    // connections waits for them: a message written in the cycle its
    // connection is made in can reach nobody.
    bool start(std::string& error);
    static constexpr std::uint64_t CONNECT_CYCLES = 8;
    // The server runs the client: its ports send and take.
    bool active() const { return started_; }

    // One message on an output; false when the server stopped, or when room
    // did not come free within a second.
    bool send(int output, std::span<const std::uint8_t> bytes);
    // The bytes an input received since the last call.
    std::vector<std::uint8_t> take(int input);
    // Readable when bytes came on any input; take() clears it.
    int event_fd() const { return event_fd_; }

    // The server stopped (or shut the client out); the set sends and takes
    // nothing more.
    bool server_gone() const { return gone_.load(); }
    // Our own client's name, as the server knows it.
    const std::string& name() const { return name_; }

private:
    struct Port {
        _jack_port* port = nullptr;
        std::string peer;
        jack_ringbuffer_t* ring = nullptr;
    };
    static int on_process(std::uint32_t frames, void* self);
    static void on_shutdown(void* self);
    void process(std::uint32_t frames);
    bool add(std::vector<Port>& ports, const std::string& peer, const std::string& port_name, unsigned long flags);
    std::vector<std::string> list(unsigned long flags) const;

    _jack_client* client_ = nullptr;
    std::string name_;
    std::vector<Port> inputs_, outputs_;  // fixed once started
    int event_fd_ = -1;  // bytes have come
    int room_fd_ = -1;   // an output's ring was emptied a little
    bool started_ = false;
    std::atomic<bool> gone_{false};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<std::uint64_t> send_from_{~std::uint64_t{0}};
};
