// The undo history of one set of banks: each step keeps only the bytes its
// command changed, as runs of bytes that the banks no longer hold.  Undo
// swaps a step's runs with the banks' bytes, so the same runs then hold what
// redo puts back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

// The buffers of a TypeState that a step can change.
enum class UndoBuffer : std::uint8_t { library, synth, yank };

struct UndoStep {
    struct Run {
        UndoBuffer buffer;
        std::size_t offset;               // into the buffer
        std::vector<std::uint8_t> bytes;  // what the buffer does not hold now
    };
    std::string what;     // "put into library entry 12"
    bool upload = false;  // an upload: nothing here changed, the instrument did
    bool sent = false;    // an edit the instrument got as it was made: undo changes it here only
    std::vector<Run> runs;

    // Adds the runs in which after differs from before (equal sizes); runs
    // closer than a few bytes are kept as one.
    void add_changes(UndoBuffer buffer, std::span<const std::uint8_t> before, std::span<const std::uint8_t> after);
    std::size_t bytes() const;
    bool touches(UndoBuffer buffer) const;
};

class UndoHistory {
public:
    // At least this many steps are kept; older steps beyond it go once the
    // bytes kept pass the budget.
    static constexpr std::size_t MIN_STEPS = 1000;
    static constexpr std::size_t BYTE_BUDGET = std::size_t{32} << 20;

    // A new step after the current one; the steps that redo would apply go.
    void add(UndoStep step);
    // The step to undo (or redo) next, the position moved past it; null when
    // there is none.
    UndoStep* take_undo();
    UndoStep* take_redo();
    std::size_t undo_count() const { return done_; }
    std::size_t redo_count() const { return steps_.size() - done_; }
    std::size_t bytes() const { return bytes_; }

private:
    std::deque<UndoStep> steps_;
    std::size_t done_ = 0;  // steps_[0, done_) can be undone, the rest redone
    std::size_t bytes_ = 0;
};
