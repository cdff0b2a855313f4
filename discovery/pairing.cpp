/*
 * Finds out which output and which input lead to the same instrument. Each output asks for a
 * different timbre, so the address in an answer tells which output the request left by, whatever
 * input it arrives on. The bytes of each input are decoded into answers, these become output,
 * input and unit triples, and routes that lead to one instrument are finally reduced to the best
 * one.
 */
#include "discovery/pairing.h"

#include <algorithm>

#include "d10/memory_map.h"
#include "d10/message.h"
#include "d10/syx.h"
#include "transfer/detect.h"

// The output's index doubles as the timbre number, and the request is repeated for every unit, as
// the unit is not yet known.
std::vector<std::array<std::uint8_t, 13>> pairing_requests(int output)
{
    std::vector<std::array<std::uint8_t, 13>> out;
    const std::uint32_t address = sysex_entry_address(TIMBRE_LAYOUT, output);
    for (int unit = FIRST_UNIT; unit <= LAST_UNIT; ++unit) {
        out.push_back(sysex_request_message(address, sysex_size_code(TIMBRE_LAYOUT.block_size), static_cast<std::uint8_t>(unit - 1)));
    }
    return out;
}

std::vector<PairingAnswer> pairing_answers(std::span<const std::uint8_t> bytes, int outputs)
{
    std::vector<PairingAnswer> found;
    const int count = std::min(outputs, MAX_PROBED_OUTPUTS);
    for (const auto& m : scan_sysex(bytes).data_sets) {
        // Undoes the unit - 1 of the request, so answers and requests number units alike.
        const int unit = m.device + 1;
        if (unit < FIRST_UNIT || unit > LAST_UNIT) continue;
        for (int k = 0; k < count; ++k) {
            if (m.address != sysex_entry_address(TIMBRE_LAYOUT, k)) continue;
            const PairingAnswer a{k, unit};
            // An output asked again in a later round may be answered twice; one entry is kept.
            if (std::find(found.begin(), found.end(), a) == found.end()) found.push_back(a);
            break;
        }
    }
    std::sort(found.begin(), found.end(), [](const PairingAnswer& a, const PairingAnswer& b) {
        return a.output != b.output ? a.output < b.output : a.unit < b.unit;
    });
    return found;
}

std::vector<PortPair> pair_ports(std::span<const std::vector<std::uint8_t>> received, int outputs)
{
    std::vector<PortPair> pairs;
    for (std::size_t i = 0; i < received.size(); ++i)
        for (const auto& a : pairing_answers(received[i], outputs)) pairs.push_back({a.output, static_cast<int>(i), a.unit});
    return pairs;
}

// Pairs of one unit that share an output or an input count as one instrument, also through a
// chain. With output/input pairs 0/0, 1/1 and 1/0, the third joins the first by its input and the
// second by its output, so one pair remains.
std::vector<PortPair> distinct_instruments(std::span<const PortPair> pairs, std::span<const int> output_rank,
                                           std::span<const int> input_rank)
{
    auto rank = [&](const PortPair& p) {
        const auto o = static_cast<std::size_t>(p.output), i = static_cast<std::size_t>(p.input);
        // The lowest sum wins: ranks 0 + 0 beat 1 + 1. A port without a rank counts as 0.
        return (o < output_rank.size() ? output_rank[o] : 0) + (i < input_rank.size() ? input_rank[i] : 0);
    };
    // Each pair's group, joined while two pairs of one unit share a port.
    std::vector<std::size_t> group(pairs.size());
    for (std::size_t a = 0; a < pairs.size(); ++a) group[a] = a;
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t a = 0; a < pairs.size(); ++a)
            for (std::size_t b = 0; b < pairs.size(); ++b) {
                const bool joined = pairs[a].unit == pairs[b].unit &&
                                    (pairs[a].output == pairs[b].output || pairs[a].input == pairs[b].input);
                // Group numbers can just go down, so the loop ends, and each group ends up
                // numbered by its earliest pair.
                if (joined && group[b] > group[a]) {
                    group[b] = group[a];
                    changed = true;
                }
            }
    }
    std::vector<PortPair> out;
    for (std::size_t g = 0; g < pairs.size(); ++g) {
        const PortPair* best = nullptr;
        // The strict comparison leaves a tie to the earlier pair. Numbers whose pairs were merged
        // elsewhere match nothing and add no result.
        for (std::size_t a = 0; a < pairs.size(); ++a)
            if (group[a] == g && (!best || rank(pairs[a]) < rank(*best))) best = &pairs[a];
        if (best) out.push_back(*best);
    }
    return out;
}
