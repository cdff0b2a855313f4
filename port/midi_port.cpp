#include "port/midi_port.h"

#include <algorithm>

bool MidiPort::send(std::span<const std::uint8_t> bytes)
{
    if (!write_bytes(bytes)) return false;
    wire_idle_us_ = std::max(wire_idle_us_, clock_.now_us()) + MIDI_BYTE_US * static_cast<std::int64_t>(bytes.size());
    return true;
}

std::string MidiPort::take_error()
{
    std::string e;
    e.swap(error_);
    return e;
}
