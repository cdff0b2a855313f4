// A bank that carries its tones: the user tones the chosen patches, timbres
// or rhythm keys play, each distinct tone once, placed in tone slots, and
// each sound renumbered to where its tones now stand.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "d10/memory_map.h"

// One sound of the bank with the tones its own place's file holds.
struct ToneSource {
    std::string name;                 // as messages name it
    std::vector<std::uint8_t> block;  // its instrument bytes
    // The tone (its bytes, its name in them) its file holds at each user
    // tone number it plays; a number not here is not known.
    std::map<int, std::vector<std::uint8_t>> tones;
    bool file_holds_tones = false;
};

struct ToneCarryOptions {
    std::vector<int> slots;     // the slots tones may take when their own is taken (0-based); empty: all 64
    bool keep_numbers = false;  // a sound whose tone is not known is written as it is
};

struct ToneCarry {
    std::vector<std::vector<std::uint8_t>> blocks;           // the sounds, renumbered, in their order
    std::vector<std::pair<int, std::vector<std::uint8_t>>> tones;  // (slot, tone block), by slot
    int sounds_with_user_tones = 0;
    // Not empty: nothing can be written, and this says why ("patch 'X'
    // plays I17, but its file holds no tones (--keep-tone-numbers writes it
    // as it is)").
    std::string error;
};

// The plan for the sounds of one area.
ToneCarry carry_tones(const MemoryArea& area, std::span<const ToneSource> sounds, const ToneCarryOptions& options);

// The same for a bank of sounds a search found: each sound's tones from the
// place find shows for it.
ToneCarry carry_bank_tones(const Collection& c, const FindResult& r, const ToneCarryOptions& options);

// How many of the found sounds play user tones.
int sounds_playing_user_tones(const Collection& c, const FindResult& r);

// The file of a carried bank: the tones' data set messages, then the bank
// (library records of the area, as bank_sysex takes them).
std::vector<std::uint8_t> carried_bank_sysex(const MemoryArea& area, std::span<const std::uint8_t> records,
                                             const ToneCarry& carry);
