// A whole program in a test: the virtual 25x80 screen with scripted keys,
// the simulated D-10 behind an unpaced (or paced) port, and a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/core.h"
#include "d10/records.h"
#include "patch/patch.h"
#include "port/clock.h"
#include "port/console.h"
#include "rhythm/rhythm.h"
#include "sim/sim.h"
#include "tone/tone.h"

inline const std::array<DataType, 3> RHYTHM_TYPES{RHYTHM_SETUP_TYPE, RHYTHM_PATTERN_TYPE, RHYTHM_TRACK_TYPE};
inline const std::array<DataType, 2> PATCH_TYPES{PATCH_TYPE, TIMBRE_TYPE};

struct Rig {
    explicit Rig(std::span<const DataType> types = TONE_TYPES, BankSharing sharing = BankSharing::shared,
                 bool paced = false)
        : port(d10, clock, paced), session(console, port, clock, types, sharing)
    {
    }

    // Runs the program on the keys given; the script must end the program.
    void run(std::string_view keys)
    {
        console.push_keys(keys);
        run_librarian(session);
        EXPECT_EQ(console.keys_left(), 0u) << "keys left unread";
    }
    // Enters type index and runs the command loop on the keys (ending with q).
    void loop(int type, std::string_view keys)
    {
        enter_type(session, type);
        console.push_keys(keys);
        command_loop(session);
        leave_type(session, type);
    }
    // Runs the keys, then check while their messages are still on the
    // screen, then leaves the loop with q.
    void loop_then(int type, std::string_view keys, std::function<void()> check)
    {
        console.push_keys(keys);
        at(std::move(check));
        loop(type, "q");
    }
    void at(std::function<void()> check) { console.push_action(std::move(check)); }
    // The current type's parameter table, as the editor sees it.
    ParamTable& params()
    {
        table_.emplace(session.param_table());
        return *table_;
    }

    std::string row(int r) const { return std::string(console.text_at(r)); }
    // Text of row r from column c, trailing blanks removed.
    std::string text(int r, int c = 0, int n = SCREEN_COLS) const
    {
        std::string t = row(r).substr(static_cast<std::size_t>(c), static_cast<std::size_t>(n));
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }

    VirtualClock clock;
    VirtualConsole console;
    sim::D10 d10;
    sim::SimPort port;
    Session session;

private:
    std::optional<ParamTable> table_;
};

inline std::vector<std::uint8_t> bytes_of(std::initializer_list<int> v)
{
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// (address, data bytes) of each data set message the simulated D-10 heard.
inline std::vector<std::pair<std::uint32_t, std::size_t>> data_set_addresses(const sim::D10& d10)
{
    std::vector<std::pair<std::uint32_t, std::size_t>> out;
    for (const auto& m : d10.data_sets())
        out.emplace_back((std::uint32_t{m.bytes[5]} << 16) | (std::uint32_t{m.bytes[6]} << 8) | m.bytes[7],
                         m.bytes.size() - 10);
    return out;
}

// A temporary directory that the test works in and removes afterwards.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string old_cwd;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::vector<std::uint8_t> read_bytes(const std::string& path);
// A test name made of the letters and digits of text: "Tone WFG's" is ToneWFGs.
inline std::string test_name(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    return out;
}
// True when the tests run under CI (CI=true), where nothing may be skipped
// for want of a file.
bool under_ci();
// Reads a file of ../shared/fixtures/; a test skips when it is missing, and
// fails instead under CI.
#define READ_FIXTURE(var, name)                                                       \
    const std::string var##_path = std::string(FIXTURES_DIR) + "/" + (name);          \
    const auto var = read_bytes(var##_path);                                           \
    if (var.empty()) {                                                                 \
        if (under_ci()) FAIL() << "fixture " << var##_path << " not found";            \
        GTEST_SKIP() << "fixture " << var##_path << " not found";                      \
    }
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
