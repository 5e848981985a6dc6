#pragma once

// The variable watch: an engineer follows up to ten variables of a running
// script. The script thread hands a copy of its variables to the window at
// most once a second; the window takes the copy on the user-interface thread
// and shows the values of the names in its rows. The variables of a line run
// within the second are kept too and handed over when the second is up, so a
// script that then waits (a long Wait, a prompt) shows its newest values, not
// those of a second before.
//
// The hand-over is guarded: the script thread replaces the pending copy and
// the name list under a lock, and the window takes or reads them under the
// same lock, so neither side ever sees a list the other is freeing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "script/Variable.h"

constexpr int kVariableWatchRows = 10;

// The value of a variable as the watch shows it: int "%ld", double in the
// short number form, STRING its text; false (no text) for any other type.
bool VariableToText(const Variable& variable, std::string& text);

class VariableWatchFeed {
public:
    // Script thread: hands a copy of the variables over unless the last one
    // is less than a second old; then the copy is kept as the trailing copy,
    // due when the second is up. Returns in how many ms the window should
    // refresh: 0 for a copy handed over, the time until the trailing copy is
    // due when it is the first one kept since the last hand-over; none when
    // the window has already been told.
    std::optional<int64_t> SetVariables(const std::vector<Variable>& variables, int64_t nowMs);
    // User-interface thread: takes the pending copy; a trailing copy that is
    // due is handed over first. None when no copy came since the last take.
    std::unique_ptr<std::vector<Variable>> TakePending(int64_t nowMs);
    // User-interface thread: ms until the trailing copy is due; none when
    // there is none.
    std::optional<int64_t> TrailingDueInMs(int64_t nowMs) const;
    // The names of the last copy in the list's order; none before the first copy.
    std::optional<std::vector<std::string>> Names() const;

private:
    mutable std::mutex m_mutex;
    std::optional<int64_t> m_lastCopyMs;
    std::unique_ptr<std::vector<Variable>> m_pending;
    std::unique_ptr<std::vector<std::string>> m_names;
    std::unique_ptr<std::vector<Variable>> m_trailing;  // kept within the second

    // Under the lock: makes `copy` the pending copy, handed over at `nowMs`.
    void HandOverLocked(std::unique_ptr<std::vector<Variable>> copy, std::unique_ptr<std::vector<std::string>> names,
                        int64_t nowMs, std::unique_ptr<std::vector<Variable>>& oldCopy,
                        std::unique_ptr<std::vector<std::string>>& oldNames);
};

// One refresh of the rows from a copy: for each row's name, the new value
// text, or none where the row keeps its text (a name not in the copy, a
// type without text). An empty name empties its row.
std::vector<std::optional<std::string>> WatchRowValues(const std::vector<std::string>& rowNames,
                                                        const std::vector<Variable>& copy);

// "Watch All": the names of the ten rows, in the copy's order, empty where
// the copy has fewer names.
std::vector<std::string> WatchAllNames(const std::vector<std::string>& names);
