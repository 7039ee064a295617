#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Fenwix::Launcher::Orchestration::Coordinator {

// The five watched settings as seen at one moment.
struct RegistrySnapshot {
    std::optional<std::wstring> CustomerId;
    std::optional<std::wstring> UserId;
    std::int32_t RefreshInterval = 0;
    std::optional<std::wstring> ApiBaseUri;
    std::optional<std::wstring> DownloadBaseUri;

    bool operator==(const RegistrySnapshot&) const = default;

    [[nodiscard]] static RegistrySnapshot Capture();
    // Called on the older snapshot: one entry per member that differs, in member order.
    [[nodiscard]] std::wstring GetChangeSummary(const RegistrySnapshot& newer) const;
};

// Normal-mode start-up; true when the refresh timer runs.
[[nodiscard]] bool Execute();
// The timer tick; never lets an error escape.
void CheckAndExecute();
// One refresh cycle behind the overlap guard; errors escape to the tick.
void ExecuteWithLocking();
[[nodiscard]] bool AcquireSingleInstance();
void ReleaseSingleInstance();
// True when there is no conflict with a machine-wide launcher.
[[nodiscard]] bool CheckInstallationConflicts();

// Minutes rounded to the nearest whole number, halves to even.
[[nodiscard]] double RoundMinutesHalfToEven(double minutes);
// The interval test of a tick whose settings did not change.
[[nodiscard]] bool IsRefreshDue(std::int64_t elapsedTicks, std::int32_t refreshInterval);

}  // namespace Fenwix::Launcher::Orchestration::Coordinator
