// Finding which output and which input reach one instrument, from where its
// answers arrive.  Every output asks, for each unit number 17 to 32, for a
// timbre of its own (output k asks for timbre k), so the address of a reply
// says which output it answers, whatever input it came on.  Pure: bytes in,
// pairs out.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// As many outputs as there are timbres can be told apart in one window.
inline constexpr int MAX_PROBED_OUTPUTS = 128;

// The requests output k sends: its timbre, for each unit number.
std::vector<std::array<std::uint8_t, 13>> pairing_requests(int output);

// An instrument's answer: to which output's requests, from which unit.
struct PairingAnswer {
    int output = 0;
    int unit = 0;
    bool operator==(const PairingAnswer&) const = default;
};
// The answers among the bytes an input received (of outputs 0 to
// outputs - 1), each once, in order of output then unit.
std::vector<PairingAnswer> pairing_answers(std::span<const std::uint8_t> bytes, int outputs);

struct PortPair {
    int output = 0;
    int input = 0;
    int unit = 0;
    bool operator==(const PortPair&) const = default;
};
// Every output, input and unit where an answer to that output came on that
// input, from the bytes each input received.
std::vector<PortPair> pair_ports(std::span<const std::vector<std::uint8_t>> received, int outputs);

// One pair for each instrument: pairs of one unit that share an output or
// an input reach the same instrument (by ALSA and through JACK's bridge,
// say).  Of those the pair with the lowest output_rank + input_rank is
// kept (the first of them on a tie), so a caller can prefer a port that
// goes both ways, or a backend.
std::vector<PortPair> distinct_instruments(std::span<const PortPair> pairs, std::span<const int> output_rank,
                                           std::span<const int> input_rank);
