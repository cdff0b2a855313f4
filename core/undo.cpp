#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "core/core.h"
#include "core/history.h"

namespace {
// Unchanged bytes between two changed ones that are cheaper to keep inside
// one run than to start another (a run costs its vector and its offset).
constexpr std::size_t RUN_GAP = 16;
// What a run or a step costs beside its bytes.
constexpr std::size_t RUN_OVERHEAD = sizeof(UndoStep::Run);
constexpr std::size_t STEP_OVERHEAD = sizeof(UndoStep);
}  // namespace

void UndoStep::add_changes(UndoBuffer buffer, std::span<const std::uint8_t> before,
                           std::span<const std::uint8_t> after)
{
    const std::size_t n = std::min(before.size(), after.size());
    std::size_t i = 0;
    while (i < n) {
        if (before[i] == after[i]) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;  // one past the last changed byte of the run
        for (std::size_t j = end; j < n && j < end + RUN_GAP; ++j)
            if (before[j] != after[j]) end = j + 1;
        runs.push_back({buffer, i, std::vector<std::uint8_t>(before.begin() + static_cast<std::ptrdiff_t>(i),
                                                             before.begin() + static_cast<std::ptrdiff_t>(end))});
        i = end;
    }
}

std::size_t UndoStep::bytes() const
{
    std::size_t total = STEP_OVERHEAD + what.size();
    for (const auto& r : runs) total += RUN_OVERHEAD + r.bytes.size();
    return total;
}

bool UndoStep::touches(UndoBuffer buffer) const
{
    return std::any_of(runs.begin(), runs.end(), [buffer](const Run& r) { return r.buffer == buffer; });
}

void UndoHistory::add(UndoStep step)
{
    while (steps_.size() > done_) {
        bytes_ -= steps_.back().bytes();
        steps_.pop_back();
    }
    bytes_ += step.bytes();
    steps_.push_back(std::move(step));
    done_ = steps_.size();
    while (steps_.size() > MIN_STEPS && bytes_ > BYTE_BUDGET) {
        bytes_ -= steps_.front().bytes();
        steps_.pop_front();
        --done_;
    }
}

UndoStep* UndoHistory::take_undo() { return done_ == 0 ? nullptr : &steps_[--done_]; }

UndoStep* UndoHistory::take_redo() { return done_ == steps_.size() ? nullptr : &steps_[done_++]; }

namespace {

std::span<std::uint8_t> buffer_of(TypeState& st, UndoBuffer b)
{
    switch (b) {
    case UndoBuffer::library: return st.library_banks;
    case UndoBuffer::synth: return st.synth_bank;
    case UndoBuffer::yank: return st.yank_buffer;
    }
    return {};
}

// Undo and redo alike: each run and the bytes it covers change places.
void swap_runs(TypeState& st, UndoStep& step)
{
    for (auto& r : step.runs) {
        const auto target = buffer_of(st, r.buffer).subspan(r.offset, r.bytes.size());
        std::swap_ranges(r.bytes.begin(), r.bytes.end(), target.begin());
    }
}

}  // namespace

UndoScope::UndoScope(Session& s, std::string what)
    : state_(s.state()), what_(std::move(what)), library_(state_.library_banks), synth_(state_.synth_bank),
      yank_(state_.yank_buffer)
{
}

UndoScope::~UndoScope()
{
    try {
        UndoStep step{.what = std::move(what_), .upload = false, .sent = sent_, .runs = {}};
        step.add_changes(UndoBuffer::library, library_, state_.library_banks);
        step.add_changes(UndoBuffer::synth, synth_, state_.synth_bank);
        step.add_changes(UndoBuffer::yank, yank_, state_.yank_buffer);
        if (!step.runs.empty()) state_.history.add(std::move(step));
    } catch (const std::bad_alloc&) {
        // Without the memory for the step the change stands, not undoable;
        // the program goes on (a throw from here would end it at once).
    }
}

void replace_bank(Session& s, int side, ConstRecord bank, std::string what)
{
    UndoScope step(s, std::move(what));
    const Record target = side == LIBRARY_SIDE ? s.library_bank_span() : s.synth_bank_span();
    std::copy_n(bank.begin(), std::min(bank.size(), target.size()), target.begin());
}

void record_upload(Session& s, std::string what)
{
    s.state().history.add(UndoStep{.what = std::move(what), .upload = true, .sent = false, .runs = {}});
}

std::string cursor_entry_words(Session& s)
{
    const int n = s.offset_of(s.state().cursor_side) + s.state().cursor_row;
    return (s.state().cursor_side == SYNTH_SIDE ? "synth entry " : "library entry ") + entry_number_text(s, n + 1);
}

void undo_step(Session& s, bool redo)
{
    TypeState& st = s.state();
    UndoStep* step = redo ? st.history.take_redo() : st.history.take_undo();
    if (!step) {
        show_message(s, redo ? "Nothing to redo" : "Nothing to undo");
        return;
    }
    swap_runs(st, *step);
    show_message(s, (redo ? "Redone: " : "Undone: ") + step->what);
    if (step->upload) {
        // Nothing here changed, and nothing goes to the instrument.
        show_message(s, redo ? "Redone on this screen only: nothing was sent to the instrument"
                             : "Undone on this screen only: the instrument keeps what was uploaded");
        return;
    }
    if (step->touches(UndoBuffer::library)) {
        // The change shows in its own bank.
        const auto first = std::find_if(step->runs.begin(), step->runs.end(),
                                        [](const UndoStep::Run& r) { return r.buffer == UndoBuffer::library; });
        s.bank_number = static_cast<int>(first->offset / s.bank_bytes()) % LIBRARY_BANK_COUNT;
        draw_library_side(s, st.library_offset);
    }
    if (step->touches(UndoBuffer::synth)) draw_synth_side(s, st.synth_offset);
    if (step->touches(UndoBuffer::yank)) draw_yank_name(s);
    // As after the command itself: a changed bank selects the entry under
    // the cursor again (and sends it); a yank alone draws only its box.
    if (step->touches(UndoBuffer::library) || step->touches(UndoBuffer::synth))
        select_entry(s, st.cursor_row, st.cursor_side);
    if (step->sent)
        show_message(s, redo ? "Redone on this screen only: nothing was sent to the instrument"
                             : "Undone on this screen only: the instrument keeps the edit");
}
