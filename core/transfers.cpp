#include <algorithm>
#include <string>

#include "core/core.h"
#include "core/numbers.h"
#include "d10/syx.h"

void show_failure(Session& s, const char* what, const Result& r)
{
    if (!r.reason.empty()) s.sysex_reason = r.reason;  // else the reason of an earlier failure stands
    show_message(s, what);
    show_message(s, "Reason: " + s.sysex_reason + "\n");
    if (r.from_port) s.midi.mark_reported();  // shown just now, not again
}

void download(Session& s)
{
    const Record bank = s.synth_bank_span();
    std::fill(bank.begin(), bank.end(), std::uint8_t{0});
    if (!s.type().fetch_bulk) {
        show_message(s, "That synth is unable to dump anything!!");
        return;
    }
    show_message(s, "Downloading from synth");
    const Result r = s.type().fetch_bulk(s, bank);
    s.console.flush_output();
    if (!r) {
        // The failure's lines go under the progress marks drawn so far (the
        // message area holds its two lines below them).
        s.message_row = std::clamp(s.console.row(), s.message_row, 6);
        // The bank holds the entries received before the failure and empty
        // ones after them; the screen says so.  Nothing is selected or sent.
        draw_synth_side(s, s.state().synth_offset);
        show_failure(s, "Download failure!", r);
        return;
    }
    s.state().synth_offset = 0;
    draw_synth_side(s, 0);
    if (s.state().cursor_side == SYNTH_SIDE) select_entry(s, s.state().cursor_row, SYNTH_SIDE);
}

namespace {

std::span<const std::uint8_t> block_of(const BankLayout& layout, ConstRecord record)
{
    return record.subspan(RECORD_PREFIX, static_cast<std::size_t>(layout.block_size));
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Reads entry index back from the instrument (one request) and judges it
// against what was sent; old is what the slot held before.
Result check_single_upload(Session& s, std::int16_t index, ConstRecord sent, ConstRecord old)
{
    const BankLayout* layout = s.type().layout;
    if (!layout) return Result::success();
    std::vector<std::uint8_t> got(static_cast<std::size_t>(layout->block_size), 0);
    s.link.port.flush_input();
    if (const Result r = sysex_fetch_block(s.link, sysex_entry_address(*layout, index), got); !r) return r;
    const ReadBackEntry entry[] = {{block_of(*layout, sent), block_of(*layout, old), std::span<const std::uint8_t>(got)}};
    switch (judge_read_back(entry)) {
    case ReadBack::matches: return Result::success();
    case ReadBack::kept_old: return Result::failure(UPLOAD_KEPT_OLD);
    case ReadBack::differs: break;
    }
    return Result::failure(UPLOAD_OTHER_DATA);
}

// Where the synth bank holds no entry at index (never downloaded), reads
// the slot from the instrument into old (one request), so that a read-back
// can tell ignored data sets from changed ones.
Result read_unknown_slot(Session& s, std::int16_t index, Record old)
{
    const BankLayout* layout = s.type().layout;
    if (!layout) return Result::success();
    const auto block = old.subspan(RECORD_PREFIX, static_cast<std::size_t>(layout->block_size));
    if (std::any_of(block.begin(), block.end(), [](std::uint8_t b) { return b != 0; })) return Result::success();
    s.link.port.flush_input();
    return sysex_fetch_block(s.link, sysex_entry_address(*layout, index), block);
}

// Reads the whole bank back and judges it against the synth bank, whose
// old contents are unknown (it is what was sent).
Result check_bank_upload(Session& s, ConstRecord bank)
{
    const BankLayout* layout = s.type().layout;
    if (!layout || !s.type().fetch_bulk) return Result::success();
    std::vector<std::uint8_t> got(bank.size(), 0);
    if (const Result r = s.type().fetch_bulk(s, got); !r) return r;
    std::string differing;
    std::vector<ReadBackEntry> entries;
    for (int i = 0; i < s.type().entry_count; ++i) {
        const auto at = static_cast<std::size_t>(i) * s.entry_bytes();
        const auto want = block_of(*layout, bank.subspan(at, s.entry_bytes()));
        const auto back = block_of(*layout, ConstRecord(got).subspan(at, s.entry_bytes()));
        entries.push_back({want, std::nullopt, back});
        if (same_bytes(want, back)) continue;
        differing += std::string(differing.empty() ? "" : " ") +
                     (s.type().number_text ? s.type().number_text(static_cast<std::int16_t>(i)) : std::to_string(i + 1));
    }
    switch (judge_read_back(entries)) {
    case ReadBack::matches: return Result::success();
    case ReadBack::kept_old: return Result::failure(UPLOAD_KEPT_OLD);
    case ReadBack::differs: break;
    }
    return Result::failure(std::string(UPLOAD_OTHER_DATA) + ": " + differing);
}

// Reads the bank's last entry (one request) into old, before the bank is
// sent, so that one read-back after it can tell ignored data sets from
// changed ones.
Result read_last_slot(Session& s, std::vector<std::uint8_t>& old)
{
    const BankLayout* layout = s.type().layout;
    if (!layout) return Result::success();
    old.assign(static_cast<std::size_t>(layout->block_size), 0);
    s.link.port.flush_input();
    return sysex_fetch_block(s.link, sysex_entry_address(*layout, s.type().entry_count - 1), old);
}

// Reads the bank's last entry back (one request) and judges it against the
// synth bank's.
Result check_last_entry(Session& s, ConstRecord bank, std::span<const std::uint8_t> old)
{
    const BankLayout* layout = s.type().layout;
    if (!layout) return Result::success();
    const int last = s.type().entry_count - 1;
    std::vector<std::uint8_t> got(static_cast<std::size_t>(layout->block_size), 0);
    s.link.port.flush_input();
    if (const Result r = sysex_fetch_block(s.link, sysex_entry_address(*layout, last), got); !r) return r;
    const auto want = block_of(*layout, bank.subspan(static_cast<std::size_t>(last) * s.entry_bytes(), s.entry_bytes()));
    const ReadBackEntry entry[] = {{want, old, std::span<const std::uint8_t>(got)}};
    switch (judge_read_back(entry)) {
    case ReadBack::matches: return Result::success();
    case ReadBack::kept_old: return Result::failure(UPLOAD_KEPT_OLD);
    case ReadBack::differs: break;
    }
    return Result::failure(std::string(UPLOAD_OTHER_DATA) + ": " +
                           (s.type().number_text ? s.type().number_text(static_cast<std::int16_t>(last)) : std::to_string(last + 1)));
}

}  // namespace

namespace {
// "tone" for one, "64 tones" for more, or entries for a type of no area.
std::string uploaded_words(Session& s, int n)
{
    const MemoryArea* area = s.type().layout ? memory_area_of(*s.type().layout) : nullptr;
    if (!area) return n == 1 ? "entry" : std::to_string(n) + " entries";
    return n == 1 ? std::string(area->one) : count_text(n, *area);
}
}  // namespace

void upload(Session& s)
{
    for (const char* line : {"", "Upload TO synth:", "                 c - current selection",
                             "                 a - ALL selections", "Choose --> "})
        show_message(s, line);
    const int k = s.console.get_key();
    if (k == 'c') {
        clear_messages(s);
        if (!s.type().store_single) {
            show_message(s, "No single selection upload provided!");
            return;
        }
        show_message(s, "Enter target number --> ");
        const auto typed = s.console.read_line(16);
        clear_messages(s);
        if (!typed) return;
        int number = atoi_like(*typed);
        if (s.type().number_index) number = s.type().number_index(number) + 1;
        if (number < 1 || number > s.type().entry_count) {
            show_message(s, "Bad number!");
            return;
        }
        record_upload(s, "upload of " + cursor_entry_words(s) + " to the instrument's entry " +
                             entry_number_text(s, number));
        const auto index = static_cast<std::int16_t>(number - 1);
        const std::vector<std::uint8_t> sent(s.entry_under_cursor().begin(), s.entry_under_cursor().end());
        std::vector<std::uint8_t> old(s.synth_entry(index).begin(), s.synth_entry(index).end());
        const Result known = read_unknown_slot(s, index, old);
        if (!known && known.reason == SYSEX_CANCELLED) {
            show_failure(s, "Upload failure!", known);
            return;
        }
        // An instrument that does not answer still gets the entry, and the
        // failure to read it is the upload's.
        Result r = s.type().store_single(s, index, sent);
        if (r) r = known ? check_single_upload(s, index, sent, old) : known;
        if (!r) show_failure(s, "Upload failure!", r);
        else show_message(s, "Uploaded " + uploaded_words(s, 1) + " " + entry_number_text(s, number));
    } else if (k == 'a') {
        clear_messages(s);
        const Record bank = s.synth_bank_span();
        if (s.type().store_bulk || s.type().store_single) record_upload(s, "upload of the synth bank");
        if (s.type().store_bulk) {
            show_message(s, "Uploading to synth using bulk routine.");
            // Without the whole read-back, the last entry is read before and
            // after: a protected instrument is not reported as a success.
            // An instrument that does not answer still gets the bank, and the
            // failure to read it is the upload's.
            std::vector<std::uint8_t> old;
            const Result known = s.verify_bank_uploads ? Result::success() : read_last_slot(s, old);
            Result r = !known && known.reason == SYSEX_CANCELLED ? known : s.type().store_bulk(s, bank);
            if (r && s.verify_bank_uploads) {
                s.console.flush_output();
                r = check_bank_upload(s, bank);
                if (!r) clear_messages(s);  // the read-back's marks give way to the failure
            } else if (r) {
                r = known ? check_last_entry(s, bank, old) : known;
                if (!r) clear_messages(s);  // the upload's marks give way to the failure
            }
            if (!r) {
                show_failure(s, "Upload failure!", r);
                return;
            }
        } else if (s.type().store_single) {
            show_message(s, "Uploading to synth using single routine.");
            for (int i = 0; i < s.type().entry_count; ++i) {
                const Result r = i > 0 && s.console.take_interrupt()
                                     ? Result::failure(SYSEX_CANCELLED)
                                     : s.type().store_single(s, static_cast<std::int16_t>(i), s.synth_entry(i));
                if (!r) {
                    show_failure(s, "Upload failure!", r);
                    return;
                }
            }
        } else {
            show_message(s, "No single selection upload provided!");
            return;
        }
        clear_messages(s);
        show_message(s, "Uploaded " + uploaded_words(s, s.type().entry_count));
    } else {
        clear_messages(s);
        show_message(s, "Bad choice!");
    }
}

void transfer(Session& s)
{
    for (const char* line : {"", "Transfer ALL selections:",
                             "                       1:   <<-----   from library bank to synth bank",
                             "                       2:   ----->>   from synth bank to library bank", "1 or 2 --> "})
        show_message(s, line);
    const int k = s.console.get_key();
    s.console.put_char(static_cast<char>(k));
    s.console.flush_output();
    const Record library = s.library_bank_span();
    const Record synth = s.synth_bank_span();
    const std::string bank_words = "library bank " + std::to_string(s.bank_number + 1);
    if (k == '1') {
        replace_bank(s, SYNTH_SIDE, library, "transfer from " + bank_words + " to the synth bank");
        draw_synth_side(s, s.state().synth_offset);
        clear_messages(s);
        show_message(s, "Use the 'u'pload command to actually send the selections to the synth.");
    } else if (k == '2') {
        replace_bank(s, LIBRARY_SIDE, synth, "transfer from the synth bank to " + bank_words);
        draw_library_side(s, s.state().library_offset);
        clear_messages(s);
    } else {
        clear_messages(s);
    }
}
