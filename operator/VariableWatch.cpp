/*
 * Formats script variables for the watch rows and limits how often copies of them pass from the
 * script thread to the window. SetVariables copies the variables on every call; at most one copy
 * per kHandOverMs becomes the pending copy, and later copies within that interval replace a single
 * trailing copy. The window calls TakePending, which first promotes a trailing copy that is due,
 * and calls TrailingDueInMs to schedule its next look. WatchRowValues and WatchAllNames turn a
 * taken copy and the row names into text for the rows.
 */
#include "operator/VariableWatch.h"

#include <algorithm>

#include <cstdio>

#include "support/String.h"

bool VariableToText(const Variable& variable, std::string& text)
{
    switch (variable.type) {
    case kVariableInt:
        // The value is cast to long to match the "%ld" form the watch shows.
        text = std::to_string(static_cast<long>(variable.iValue));
        return true;
    case kVariableDouble: {
        char buffer[32];
        Tovanix::FormatNumber(variable.dValue, buffer);
        text = buffer;
        return true;
    }
    case kVariableString:
        text = variable.sValue.c_str();
        return true;
    default:
        // text is cleared on the false path, so the caller never keeps a value left from an
        // earlier call.
        text.clear();
        return false;
    }
}

namespace {

// The minimum gap between two hand-overs, also used to work out when a trailing copy is due.
constexpr int64_t kHandOverMs = 1000;

std::unique_ptr<std::vector<std::string>> NamesOf(const std::vector<Variable>& variables)
{
    auto names = std::make_unique<std::vector<std::string>>();
    names->reserve(variables.size());
    for (const Variable& variable : variables)
        names->push_back(variable.name.c_str());
    return names;
}

}  // namespace

void VariableWatchFeed::HandOverLocked(std::unique_ptr<std::vector<Variable>> copy,
                                       std::unique_ptr<std::vector<std::string>> names, int64_t nowMs,
                                       std::unique_ptr<std::vector<Variable>>& oldCopy,
                                       std::unique_ptr<std::vector<std::string>>& oldNames)
{
    // The replaced pending copy and names go into the caller's locals, so they are destroyed only
    // after the caller's lock is released.
    m_lastCopyMs = nowMs;
    oldCopy = std::move(m_pending);
    oldNames = std::move(m_names);
    m_pending = std::move(copy);
    m_names = std::move(names);
}

std::optional<int64_t> VariableWatchFeed::SetVariables(const std::vector<Variable>& variables, int64_t nowMs)
{
    // Copied outside the lock; only the exchange is guarded. The old copies
    // are freed outside it too.
    auto copy = std::make_unique<std::vector<Variable>>(variables);
    // These locals are declared before the lock_guard, so they are destroyed after it: the old
    // vectors are freed outside the lock.
    std::unique_ptr<std::vector<Variable>> oldCopy;
    std::unique_ptr<std::vector<std::string>> oldNames;
    std::unique_ptr<std::vector<Variable>> oldTrailing;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Example: after a hand-over at 1000 ms, a call at 1400 ms is inside the second, so the copy
    // becomes trailing. The first such call returns 1000 + 1000 - 1400 = 600 ms; later calls in
    // the same second return none, because the window has already been told.
    if (m_lastCopyMs && nowMs - *m_lastCopyMs < kHandOverMs) {
        const bool first = m_trailing == nullptr;
        oldTrailing = std::move(m_trailing);
        m_trailing = std::move(copy);
        if (!first)
            return std::nullopt;
        return *m_lastCopyMs + kHandOverMs - nowMs;
    }
    auto names = NamesOf(*copy);
    // The new copy supersedes any trailing copy, so that copy is dropped here.
    oldTrailing = std::move(m_trailing);
    HandOverLocked(std::move(copy), std::move(names), nowMs, oldCopy, oldNames);
    return 0;
}

std::unique_ptr<std::vector<Variable>> VariableWatchFeed::TakePending(int64_t nowMs)
{
    std::unique_ptr<std::vector<Variable>> oldCopy;
    std::unique_ptr<std::vector<std::string>> oldNames;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A trailing copy is promoted only when due. After a hand-over at 1000 ms, a take at 1900 ms
    // leaves it in place, and a take at 2000 ms or later hands it over.
    if (m_trailing && m_lastCopyMs && nowMs - *m_lastCopyMs >= kHandOverMs) {
        auto names = NamesOf(*m_trailing);
        HandOverLocked(std::move(m_trailing), std::move(names), nowMs, oldCopy, oldNames);
    }
    // Moving the copy out leaves m_pending empty, so each copy is taken once and a second take
    // returns null; m_names stays for Names().
    return std::move(m_pending);
}

std::optional<int64_t> VariableWatchFeed::TrailingDueInMs(int64_t nowMs) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_trailing || !m_lastCopyMs)
        return std::nullopt;
    // Clamped at 0, so an overdue copy means refresh now rather than a negative delay.
    return std::max<int64_t>(*m_lastCopyMs + kHandOverMs - nowMs, 0);
}

std::optional<std::vector<std::string>> VariableWatchFeed::Names() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_names)
        return std::nullopt;
    // The list is returned by value, so the caller reads it after the lock is released.
    return *m_names;
}

std::vector<std::optional<std::string>> WatchRowValues(const std::vector<std::string>& rowNames,
                                                        const std::vector<Variable>& copy)
{
    std::vector<std::optional<std::string>> values;
    values.reserve(rowNames.size());
    for (const std::string& name : rowNames) {
        if (name.empty()) {
            values.emplace_back(std::string());
            continue;
        }
        int index = -1;
        std::string text;
        // A missing name, or a type VariableToText cannot format, yields nullopt, and the row
        // keeps its old text.
        if (FindVariable(copy, name.c_str(), &index) && VariableToText(copy[static_cast<size_t>(index)], text))
            values.emplace_back(text);
        else
            values.emplace_back(std::nullopt);
    }
    return values;
}

std::vector<std::string> WatchAllNames(const std::vector<std::string>& names)
{
    std::vector<std::string> rows(kVariableWatchRows);
    // Stops at the shorter of the ten rows and the name list, so names past the tenth are dropped.
    for (size_t k = 0; k < rows.size() && k < names.size(); ++k)
        rows[k] = names[k];
    return rows;
}
