#pragma once

#include <string>
#include <vector>

#include "Launcher/Models/FileUpdatePlan.h"

namespace Fenwix::Launcher::Models {

// The outcome of one update analysis: the plans in manifest order, registry payload entries left
// out. Every view is a new list in plan order.
struct UpdateAnalysisResult {
    std::vector<FileUpdatePlan> FilePlans;

    // No plan is Blocked.
    [[nodiscard]] bool CanProceed() const;
    [[nodiscard]] std::vector<FileUpdatePlan> BlockedFiles() const;
    // The Update and Create plans.
    [[nodiscard]] std::vector<FileUpdatePlan> FilesToUpdate() const;
    [[nodiscard]] std::vector<FileUpdatePlan> FilesToSkip() const;
    // Empty when nothing is blocked, else "Cannot update: <n> file(s) are locked and need updating:
    // <paths joined by ", ">".
    [[nodiscard]] std::wstring GetBlockedReason() const;

    bool operator==(const UpdateAnalysisResult&) const = default;
};

}  // namespace Fenwix::Launcher::Models
