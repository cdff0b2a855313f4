#include <cstdio>
#include <cstring>
#include <string>

#include "editor/editor.h"

std::int16_t parmindex(Session& s, const char* name)
{
    for (std::size_t i = 0; i < s.params.size() && s.params[i].name; ++i)
        if (std::strcmp(s.params[i].name, name) == 0) return static_cast<std::int16_t>(i);
    s.console.put_text("HEY, PARMINDEX(" + std::string(name) + ") NOT FOUND!\n");
    s.console.flush_output();
    return -1;
}

void param_set(Session& s, const char* name, std::int16_t value)
{
    // No range check: an out-of-range record byte reaches the table as it is.
    if (auto i = parmindex(s, name); i >= 0) s.params[static_cast<std::size_t>(i)].value = value;
}

std::int16_t param_get(Session& s, const char* name)
{
    auto i = parmindex(s, name);
    return i < 0 ? std::int16_t{0} : s.params[static_cast<std::size_t>(i)].value;
}

void params_from_bytes(Session& s, std::span<const char* const> names, ConstRecord bytes)
{
    for (std::size_t i = 0; i < names.size(); ++i) param_set(s, names[i], static_cast<std::int8_t>(bytes[i]));
}

void params_to_bytes(Session& s, std::span<const char* const> names, Record bytes)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(param_get(s, names[i]) & 0xFF);
}

void note_message(Session& s, bool on, int channel, int note, int velocity)
{
    const std::uint8_t m[3] = {static_cast<std::uint8_t>((on ? 0x90 : 0x80) | ((channel - 1) & 0x0F)),
                               static_cast<std::uint8_t>(note & 0x7F), static_cast<std::uint8_t>(velocity & 0x7F)};
    s.midi.send(m);
}

void audition_note(Session& s, bool use_librarian_channel)
{
    const int note = param_get(s, "autopitch");
    const int channel = use_librarian_channel ? s.channel : param_get(s, "autochan");
    const int velocity = param_get(s, "autovol");
    const int duration = param_get(s, "autodur");
    const std::int64_t end_us = s.clock.now_us() + static_cast<std::int64_t>(static_cast<std::int16_t>(duration * 100)) * 1000;
    note_message(s, true, channel, note, velocity);
    s.clock.sleep_until_us(end_us);  // the note's length, slept, not spun
    note_message(s, false, channel, note, velocity);
}

const char* disp_decimal(std::int16_t v)
{
    static char buf[8];
    std::snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

const char* disp_on_off(std::int16_t v) { return v == 0 ? "OFF" : "ON "; }
