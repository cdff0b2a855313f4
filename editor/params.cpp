/*
 * Reads and writes a table's working values by parameter name, and carries them to and from record
 * bytes, one byte for each name in the order of the list given. These paths go through parmindex,
 * which reports an unknown name on the table's console and lets the program go on. The test note
 * takes its settings from the same table and is sent as MIDI messages.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "editor/editor.h"

std::int16_t parmindex(ParamTable& t, const char* name)
{
    // The end row's null name must stop the search before strcmp gets it.
    for (std::size_t i = 0; i < t.rows.size() && t.rows[i].name; ++i)
        if (std::strcmp(t.rows[i].name, name) == 0) return static_cast<std::int16_t>(i);
    t.console.put_text("HEY, PARMINDEX(" + std::string(name) + ") NOT FOUND!\n");
    t.console.flush_output();
    return -1;
}

void param_set(ParamTable& t, const char* name, std::int16_t value)
{
    // No range check: an out-of-range record byte reaches the table as it is.
    if (auto i = parmindex(t, name); i >= 0) t.rows[static_cast<std::size_t>(i)].value = value;
}

std::int16_t param_get(ParamTable& t, const char* name)
{
    // An unknown name reads 0, just as a stored 0 does; only the console message tells them apart.
    auto i = parmindex(t, name);
    return i < 0 ? std::int16_t{0} : t.rows[static_cast<std::size_t>(i)].value;
}

void params_from_bytes(ParamTable& t, std::span<const char* const> names, ConstRecord bytes)
{
    // The byte is taken as signed: 0xFF becomes -1, which params_to_bytes masks back to 0xFF.
    for (std::size_t i = 0; i < names.size(); ++i) param_set(t, names[i], static_cast<std::int8_t>(bytes[i]));
}

void params_to_bytes(ParamTable& t, std::span<const char* const> names, Record bytes)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(param_get(t, names[i]) & 0xFF);
}

void note_message(MidiPort& midi, bool on, int channel, int note, int velocity)
{
    // Channels count from 1 here and from 0 on the wire, so note-on for channel 16 has status
    // 0x9F.
    const std::uint8_t m[3] = {static_cast<std::uint8_t>((on ? 0x90 : 0x80) | ((channel - 1) & 0x0F)),
                               static_cast<std::uint8_t>(note & 0x7F), static_cast<std::uint8_t>(velocity & 0x7F)};
    midi.send(m);
}

void all_notes_off(MidiPort& midi)
{
    // Controller 0x7B with value 0 is MIDI's All Notes Off, sent once on each of the 16 channels.
    for (int status = 0xB0; status <= 0xBF; ++status) {
        const std::uint8_t m[3] = {static_cast<std::uint8_t>(status), 0x7B, 0x00};
        midi.send(m);
    }
}

void audition_note(ParamTable& t, MidiPort& midi, Clock& clock, int channel)
{
    const int note = param_get(t, "autopitch");
    // Channel 0 stands for the table's own channel setting.
    if (channel == 0) channel = param_get(t, "autochan");
    const int velocity = param_get(t, "autovol");
    const int duration = param_get(t, "autodur");
    // The duration counts tenths of a second: 5 gives 500 ms, or 500000 us. The caller is held up
    // until the note-off is sent.
    const std::int64_t end_us =
        clock.now_us() + static_cast<std::int64_t>(static_cast<std::int16_t>(duration * 100)) * 1000;
    note_message(midi, true, channel, note, velocity);
    clock.sleep_until_us(end_us);  // the note's length, slept, not spun
    note_message(midi, false, channel, note, velocity);
}

const char* disp_decimal(std::int16_t v)
{
    // Eight bytes hold the longest value, "-32768", and its terminator. The next call overwrites
    // the text.
    static char buf[8];
    std::snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

// The blank after "ON" makes both texts equally wide, so drawing one covers the other.
const char* disp_on_off(std::int16_t v) { return v == 0 ? "OFF" : "ON "; }
