// The data types whose entry is one block of instrument memory after the
// librarian's record prefix: their exchange operations as functions of the
// memory layout, a builder that derives the entry size from the layout, and
// the plain byte-copy record conversions.
#pragma once

#include <span>

#include "core/core.h"

template <const BankLayout& L>
struct BlockOps {
    static constexpr BankShape SHAPE{RECORD_PREFIX + static_cast<std::size_t>(L.block_size), RECORD_PREFIX};
    static ConstRecord block(ConstRecord record) { return record.subspan(RECORD_PREFIX, L.block_size); }
    // A failure here shows as the port's failure after the command.
    static void edit_send(Session& s, ConstRecord record)
    {
        static_cast<void>(sysex_send_block(s.link, L.edit_address, block(record)));
    }
    static Result store_single(Session& s, std::int16_t index, ConstRecord record)
    {
        return sysex_send_block(s.link, sysex_entry_address(L, index), block(record), s.transfer_hooks().cancelled);
    }
    static Result store_bulk(Session& s, ConstRecord bank)
    {
        return sysex_store_bank(s.link, L, SHAPE, bank, s.transfer_hooks());
    }
    static Result fetch_bulk(Session& s, Record bank) { return sysex_fetch_bank(s.link, L, SHAPE, bank, s.transfer_hooks()); }
};

// The record of a block type: the librarian's prefix, then the block.
constexpr std::int16_t block_entry_size(const BankLayout& layout)
{
    return static_cast<std::int16_t>(RECORD_PREFIX + layout.block_size);
}

// Conversions and sends of the types that cannot be edited: they do nothing.
inline void ignore_record(ParamTable&, ConstRecord) {}
inline void ignore_record_out(ParamTable&, Record) {}
inline void send_nothing(Session&, ConstRecord) {}
inline void ignore_name(Record, const char*) {}

// Completes a row of the E array for a block type: the entry size from the
// layout, and its exchange operations (a layout without an edit area sends
// nothing on a selection).
template <const BankLayout& L>
constexpr DataType block_type(DataType t)
{
    t.entry_size = block_entry_size(L);
    t.layout = &L;
    if constexpr (L.edit_address != 0)
        t.edit_send = BlockOps<L>::edit_send;
    else
        t.edit_send = send_nothing;
    t.store_single = BlockOps<L>::store_single;
    t.store_bulk = BlockOps<L>::store_bulk;
    t.fetch_bulk = BlockOps<L>::fetch_bulk;
    return t;
}

// Record conversions of a type whose parameters Names are the first block
// bytes, one each, as signed 8-bit values; the bytes after them are never
// touched.
template <const auto& Names>
struct ByteCopy {
    static void from_record(ParamTable& t, ConstRecord record) { params_from_bytes(t, Names, record.subspan(RECORD_PREFIX)); }
    static void to_record(ParamTable& t, Record record)
    {
        params_to_bytes(t, Names, record.subspan(RECORD_PREFIX, std::size(Names)));
    }
};

