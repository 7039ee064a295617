#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Reports/OperationIssue.h"
#include "Launcher/Win32/Clock.h"

namespace Fenwix::Launcher::Reports {

// The time-stamp text of issues and reports: "yyyy-MM-dd HH:mm:ss.ffzzz", culture-independent, for
// example 2026-03-07 14:05:09.27+01:00 ("+" for zero and east of UTC).
[[nodiscard]] std::wstring FormatTimestamp(const Win32::LocalTime& time);
[[nodiscard]] std::wstring CurrentTimestamp();

// The ordered issues one operation collects while it runs; issues are only ever appended. Used by
// the one thread running the operation, so it has no lock. It sits with the telemetry records so that
// the package records and helpers that carry or fill it need nothing of the reporter's layer.
class OperationIssues {
public:
    // Appends one issue stamped with the current local time.
    void Add(std::wstring_view type, std::wstring_view message);

    [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
    // Oldest first.
    [[nodiscard]] const std::vector<Reports::OperationIssue>& Items() const noexcept { return items_; }
    // None without issues; one issue's message exactly; else the first three messages joined with
    // ", ", followed by " (+n more)" when there are more.
    [[nodiscard]] std::optional<std::wstring> GetSummary() const;

private:
    std::vector<Reports::OperationIssue> items_;
};

// The list to record into: the caller's, or, for a caller that keeps none, an empty one of this thread
// whose entries nobody reads.
[[nodiscard]] inline OperationIssues& IssuesOrDiscarded(OperationIssues* issues) {
    if (issues != nullptr) {
        return *issues;
    }
    thread_local OperationIssues discarded;
    discarded = OperationIssues();
    return discarded;
}

}  // namespace Fenwix::Launcher::Reports
