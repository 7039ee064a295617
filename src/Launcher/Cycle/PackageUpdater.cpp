#include "Launcher/Cycle/PackageUpdater.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Cycle/PackageUpdaterInternal.h"
#include "Launcher/Download/HashVerifier.h"
#include "Launcher/Folders/ManifestFile.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Service/ServiceClient.h"
#include "Launcher/Telemetry/TelemetryReporter.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Console.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Links.h"

namespace Fenwix::Launcher::Cycle::PackageUpdater {
namespace {

struct UpdatePair {
    RequiredPackage Required;
    InstalledPackage Installed;
};

struct DownloadPair {
    DownloadedPackage Downloaded;
    std::optional<InstalledPackage> Installed;
};

struct CyclePlan {
    std::vector<RequiredPackage> Installs;
    std::vector<UpdatePair> Updates;
};

std::vector<InstalledPackage> ReadRegistrationsAndAskService(Models::PackageVersionInfoList& required) {
    const std::optional<std::wstring> customerId = RegistrySettings::CustomerId();
    const std::optional<std::wstring> userId =
        RegistrySettings::VirtualizedMode() ? std::nullopt : RegistrySettings::UserId();
    std::vector<InstalledPackage> registered = RegistrySettings::GetInstalledPackages();
    const std::optional<std::vector<InstalledPackage>> installed =
        RegistrySettings::SendInstalledVersions() ? std::optional(registered) : std::nullopt;
    required = Service::GetRequiredPackages(customerId, userId, installed);
    return registered;
}

bool IsRequired(const InstalledPackage& package, const std::vector<RequiredPackage>& required) {
    return std::any_of(required.begin(), required.end(),
                       [&](const RequiredPackage& entry) { return SameText(entry.Id, package.PackageId); });
}

void RemoveUnrequiredPackages(const std::vector<InstalledPackage>& valid, const std::vector<RequiredPackage>& required,
                              CycleCounters& counters) {
    std::vector<InstalledPackage> removals;
    std::copy_if(valid.begin(), valid.end(), std::back_inserter(removals),
                 [&](const InstalledPackage& package) { return !IsRequired(package, required); });
    for (const auto& package : removals) {
        OperationIssues issues;
        if (RemovePackage(package, issues)) {
            ++counters.Uninstalled;
        } else {
            ++counters.FailedUninstalls;
        }
    }
}

using InstalledById = std::map<std::wstring, InstalledPackage, Base::Text::LessIgnoreCase>;

InstalledById IndexById(const std::vector<InstalledPackage>& valid) {
    InstalledById byId;
    for (const auto& package : valid) {
        byId.emplace(TextOf(package.PackageId), package);
    }
    return byId;
}

using Repairs = std::map<std::wstring, InterruptedUpdateRepair, Base::Text::LessIgnoreCase>;

// Every required package whose update was interrupted is finished first: put back to its registered
// version from the interrupted run's backup, or else marked to be installed again.
Repairs FinishInterruptedUpdates(const std::vector<InstalledPackage>& valid,
                                 const std::vector<RequiredPackage>& required, bool restartAfterInstall) {
    Repairs repairs;
    for (const auto& package : valid) {
        if (IsRequired(package, required)) {
            if (std::optional<InterruptedUpdateRepair> repair = FinishInterruptedUpdate(package, restartAfterInstall)) {
                repairs.emplace(TextOf(package.PackageId), std::move(*repair));
            }
        }
    }
    return repairs;
}

bool NeedsInstallingAgain(const Repairs& repairs, const std::wstring& packageId) {
    const auto repair = repairs.find(packageId);
    return repair != repairs.end() && !repair->second.Restored;
}

CyclePlan Classify(const std::vector<RequiredPackage>& required, const InstalledById& byId, bool verifyIntegrity,
                   const Repairs& repairs) {
    CyclePlan plan;
    for (const auto& entry : required) {
        const auto found = byId.find(entry.Id);
        if (found == byId.end()) {
            plan.Installs.push_back(entry);
        } else if (!SameText(found->second.Version, entry.Version) || NeedsInstallingAgain(repairs, entry.Id)) {
            plan.Updates.push_back({entry, found->second});
        }
    }
    if (!verifyIntegrity) {
        return plan;
    }
    for (const auto& entry : required) {
        const auto found = byId.find(entry.Id);
        if (found != byId.end() && SameText(found->second.Version, entry.Version) && !repairs.contains(entry.Id) &&
            !VerifyPackageIntegrity(found->second)) {
            Logger::Warning(L"Package " + PackageText(entry) + L" failed integrity verification, triggering reinstall");
            plan.Updates.push_back({entry, found->second});
        }
    }
    return plan;
}

void AnnounceWork(const CyclePlan& plan) {
    const std::size_t count = plan.Installs.size() + plan.Updates.size();
    if (count > 0) {
        PrintAndLog(std::to_wstring(count) + (count > 1 ? L" packages to process" : L" package to process"));
    }
}

// A package put back from its backup and not updated in this cycle: the repair is its operation.
void ReportRestoredPackages(const Repairs& repairs, const CyclePlan& plan, const InstalledById& byId,
                            CycleCounters& counters) {
    for (const auto& [packageId, repair] : repairs) {
        const bool updated = std::any_of(plan.Updates.begin(), plan.Updates.end(), [&](const UpdatePair& update) {
            return SameText(update.Installed.PackageId, packageId);
        });
        if (repair.Restored && !updated) {
            const std::optional<std::wstring>& version = byId.at(packageId).Version;
            Telemetry::TelemetryReporter::ReportPackageOperation(packageId, version, version, L"update",
                                                                 OperationLevel(true, *repair.Issues), *repair.Issues,
                                                                 repair.DurationMilliseconds);
            ++counters.Updated;
        }
    }
}

std::vector<DownloadPair> DownloadAll(const CyclePlan& plan, const VerificationIssues& verificationIssues,
                                      const Repairs& repairs, CycleCounters& counters) {
    std::vector<DownloadPair> downloads;
    for (const auto& entry : plan.Installs) {
        auto issues = std::make_shared<OperationIssues>();
        if (const auto reason = verificationIssues.find(entry.Id); reason != verificationIssues.end()) {
            issues->Add(reason->second.first, reason->second.second);
        }
        if (auto downloaded = DownloadAndVerifyPackage(entry, std::nullopt, issues)) {
            downloads.push_back({std::move(*downloaded), std::nullopt});
        } else {
            ++counters.FailedInstalls;
            Telemetry::TelemetryReporter::ReportPackageOperation(entry.Id, entry.Version, std::nullopt, L"install",
                                                                 TelemetryLevel::Error, *issues, 0);
        }
    }
    for (const auto& update : plan.Updates) {
        const auto repair = repairs.find(update.Required.Id);
        // The report of an interrupted update's finish says so first.
        auto issues = repair != repairs.end() ? repair->second.Issues : std::make_shared<OperationIssues>();
        if (auto downloaded = DownloadAndVerifyPackage(update.Required, update.Installed.Version, issues)) {
            downloads.push_back({std::move(*downloaded), update.Installed});
        } else {
            ++counters.FailedUpdates;
            Telemetry::TelemetryReporter::ReportPackageOperation(update.Required.Id, update.Required.Version,
                                                                 update.Installed.Version, L"update",
                                                                 TelemetryLevel::Error, *issues, 0);
        }
    }
    return downloads;
}

void InstallAll(const std::vector<DownloadPair>& downloads, bool restartAfterInstall, const Repairs& repairs,
                CycleCounters& counters) {
    for (const auto& download : downloads) {
        const bool isUpdate = download.Installed.has_value();
        if (InstallPackage(download.Downloaded, download.Installed, restartAfterInstall)) {
            ++(isUpdate ? counters.Updated : counters.Installed);
            // The interrupted update is finished now; what its run left is of no further use.
            if (repairs.contains(download.Downloaded.PackageId)) {
                DiscardLeftoverBackups(download.Downloaded.PackageId);
            }
        } else {
            ++(isUpdate ? counters.FailedUpdates : counters.FailedInstalls);
        }
    }
}

void RunCycle(bool restartAfterInstall, bool verifyIntegrity) {
    PrintLine(L"Checking for updates...");
    Models::PackageVersionInfoList requiredList;
    const std::vector<InstalledPackage> registered = ReadRegistrationsAndAskService(requiredList);
    const VerificationResult verification = VerifyInstalledPackages(registered);
    const std::vector<RequiredPackage> required = Models::RequiredPackagesOf(requiredList);
    const InstalledById byId = IndexById(verification.ValidPackages);
    CycleCounters counters;
    RemoveUnrequiredPackages(verification.ValidPackages, required, counters);
    const Repairs repairs = FinishInterruptedUpdates(verification.ValidPackages, required, restartAfterInstall);
    const CyclePlan plan = Classify(required, byId, verifyIntegrity, repairs);
    ReportRestoredPackages(repairs, plan, byId, counters);
    AnnounceWork(plan);
    const std::vector<DownloadPair> downloads = DownloadAll(plan, verification.Issues, repairs, counters);
    InstallAll(downloads, restartAfterInstall, repairs, counters);
    PrintAndLog(FormatSummary(counters));
}

std::optional<std::pair<std::wstring, std::wstring>> FindVerificationFailure(const InstalledPackage& package) {
    const std::wstring packageId = Quoted(TextOf(package.PackageId));
    const std::wstring directory = TextOf(package.InstallDirectory);
    if (!package.InstallDirectory.has_value() || !Win32::DirectoryExists(directory)) {
        Logger::Warning(L"Package " + packageId + L" registry entry found but install directory missing: '" +
                        directory + L"'");
        return std::pair<std::wstring, std::wstring>(L"package-files-missing",
                                                     L"Package files missing, triggering reinstall");
    }
    const std::wstring manifestPath = Win32::JoinPath(directory, ManifestFileName);
    if (!Win32::FileExists(manifestPath)) {
        Logger::Warning(L"Package " + packageId + L" missing manifest at: '" + manifestPath + L"'");
        return std::pair<std::wstring, std::wstring>(L"package-manifest-missing",
                                                     L"Package manifest missing, triggering reinstall");
    }
    if (HasText(package.Launch) && !Win32::FileExists(*package.Launch)) {
        Logger::Warning(L"Package " + packageId + L" missing launch executable: '" + *package.Launch + L"'");
        return std::pair<std::wstring, std::wstring>(L"package-executable-missing",
                                                     L"Package executable missing, triggering reinstall");
    }
    return std::nullopt;
}

}  // namespace

bool SameText(const std::optional<std::wstring>& left, const std::optional<std::wstring>& right) {
    if (!left.has_value() || !right.has_value()) {
        return left.has_value() == right.has_value();
    }
    return Base::Text::EqualsIgnoreCase(*left, *right);
}

std::int32_t ElapsedMilliseconds(std::uint64_t startedAt) {
    const std::uint64_t elapsed = Win32::MonotonicMilliseconds() - startedAt;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(elapsed, INT32_MAX));
}

TelemetryLevel OperationLevel(bool succeeded, const OperationIssues& issues) {
    if (!succeeded) {
        return TelemetryLevel::Error;
    }
    return issues.Count() > 0 ? TelemetryLevel::Warning : TelemetryLevel::Info;
}

void CheckAndApplyUpdates(const CycleOptions& options) {
    try {
        RunCycle(options.RestartAfterInstall, options.VerifyIntegrity);
    } catch (...) {
        Logger::Error(L"Failed to check for updates: " + CurrentFullMessage());
        Telemetry::TelemetryReporter::ReportUpdateCheckFailed(std::current_exception());
    }
}

VerificationResult VerifyInstalledPackages(const std::vector<InstalledPackage>& packages) {
    VerificationResult result;
    for (const auto& package : packages) {
        auto failure = FindVerificationFailure(package);
        if (!failure.has_value()) {
            result.ValidPackages.push_back(package);
            continue;
        }
        const std::wstring packageId = TextOf(package.PackageId);
        result.Issues.insert_or_assign(packageId, std::move(*failure));
        RegistrySettings::UnregisterPackage(packageId);
    }
    return result;
}

bool VerifyPackageIntegrity(const InstalledPackage& installed) {
    const std::wstring packageId = Quoted(TextOf(installed.PackageId));
    try {
        if (!HasText(installed.InstallDirectory)) {
            Logger::Warning(L"Package " + packageId + L" has no install directory");
            return false;
        }
        const std::wstring manifestPath = Win32::JoinPath(*installed.InstallDirectory, ManifestFileName);
        if (!Win32::FileExists(manifestPath)) {
            Logger::Warning(L"Package " + packageId + L" manifest not found at: " + manifestPath);
            return false;
        }
        const std::optional<PackageManifest> manifest = Folders::ManifestFile::Read(manifestPath);
        if (!manifest.has_value()) {
            Logger::Warning(L"Package " + packageId + L" manifest could not be parsed");
            return false;
        }
        return Download::HashVerifier::VerifyAllFiles(*installed.InstallDirectory, *manifest, false);
    } catch (...) {
        Logger::Warning(L"Package " + packageId + L" integrity verification failed: " + CurrentMessage());
        return false;
    }
}

std::wstring FormatSummary(const CycleCounters& counters) {
    std::vector<std::wstring> pieces;
    const auto add = [&](std::int32_t count, std::wstring_view what, bool plural) {
        if (count > 0) {
            pieces.push_back(std::to_wstring(count) + L" " + std::wstring(what) + (plural && count > 1 ? L"s" : L""));
        }
    };
    add(counters.Installed, L"installed", false);
    add(counters.Updated, L"updated", false);
    add(counters.Uninstalled, L"uninstalled", false);
    add(counters.FailedInstalls, L"failed install", true);
    add(counters.FailedUpdates, L"failed update", true);
    add(counters.FailedUninstalls, L"failed uninstall", true);
    if (pieces.empty()) {
        return L"All packages up to date";
    }
    std::wstring summary = L"Updates complete: ";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        summary += (i > 0 ? L", " : L"") + pieces[i];
    }
    return summary;
}

}  // namespace Fenwix::Launcher::Cycle::PackageUpdater
