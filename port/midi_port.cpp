/*
 * Sorts errno values into failure kinds and estimates when the bytes sent will have left the wire.
 */
#include "port/midi_port.h"

#include <algorithm>
#include <cerrno>

PortError::Kind port_error_kind(int err)
{
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return PortError::Kind::not_found;
    case EACCES:
    case EPERM: return PortError::Kind::no_permission;
    case EBUSY: return PortError::Kind::busy;
    case ETIMEDOUT: return PortError::Kind::stalled;
    case EIO:
    case EPIPE: return PortError::Kind::gone;
    default: return PortError::Kind::io;
    }
}

bool MidiPort::send(std::span<const std::uint8_t> bytes)
{
    if (!write_bytes(bytes)) return false;
    // New bytes queue behind those still leaving: 10 bytes on an idle wire end 3200 us from now.
    wire_idle_us_ = std::max(wire_idle_us_, clock_.now_us()) + MIDI_BYTE_US * static_cast<std::int64_t>(bytes.size());
    return true;
}
