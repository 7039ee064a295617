#include "Launcher/Models/UpdateAnalysisResult.h"

#include <algorithm>

namespace Fenwix::Launcher::Models {
namespace {

template <class Predicate>
std::vector<FileUpdatePlan> PlansWhere(const std::vector<FileUpdatePlan>& plans, Predicate predicate) {
    std::vector<FileUpdatePlan> matching;
    std::copy_if(plans.begin(), plans.end(), std::back_inserter(matching), predicate);
    return matching;
}

bool HasAction(const FileUpdatePlan& plan, FileUpdateAction action) { return plan.Action == action; }

}  // namespace

bool UpdateAnalysisResult::CanProceed() const {
    return std::none_of(FilePlans.begin(), FilePlans.end(),
                        [](const FileUpdatePlan& plan) { return HasAction(plan, FileUpdateAction::Blocked); });
}

std::vector<FileUpdatePlan> UpdateAnalysisResult::BlockedFiles() const {
    return PlansWhere(FilePlans, [](const FileUpdatePlan& plan) { return HasAction(plan, FileUpdateAction::Blocked); });
}

std::vector<FileUpdatePlan> UpdateAnalysisResult::FilesToUpdate() const {
    return PlansWhere(FilePlans, [](const FileUpdatePlan& plan) {
        return HasAction(plan, FileUpdateAction::Update) || HasAction(plan, FileUpdateAction::Create);
    });
}

std::vector<FileUpdatePlan> UpdateAnalysisResult::FilesToSkip() const {
    return PlansWhere(FilePlans, [](const FileUpdatePlan& plan) { return HasAction(plan, FileUpdateAction::Skip); });
}

std::wstring UpdateAnalysisResult::GetBlockedReason() const {
    const std::vector<FileUpdatePlan> blocked = BlockedFiles();
    if (blocked.empty()) {
        return {};
    }
    std::wstring reason =
        L"Cannot update: " + std::to_wstring(blocked.size()) + L" file(s) are locked and need updating: ";
    for (std::size_t index = 0; index < blocked.size(); ++index) {
        reason += (index > 0 ? L", " : L"") + blocked[index].RelativePath;
    }
    return reason;
}

}  // namespace Fenwix::Launcher::Models
