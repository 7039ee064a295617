#include "Launcher/Packages/PackageUpdater.h"

#include <windows.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <exception>

#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Packages/Helpers/DirectoryCleanupHelper.h"
#include "Launcher/Packages/Helpers/HashVerifier.h"
#include "Launcher/Packages/Helpers/InstallationTypeDetector.h"
#include "Launcher/Packages/Helpers/PathHelper.h"
#include "Launcher/Packages/Helpers/StartMenuManager.h"
#include "Launcher/Packages/Helpers/ZipArchive.h"
#include "Launcher/Packages/Models/PackageJsonContext.h"
#include "Launcher/Packages/PackageApiClient.h"
#include "Launcher/Packages/PackageDownloader.h"
#include "Launcher/Packages/PackageInstaller.h"
#include "Launcher/Packages/PackageLauncher.h"
#include "Launcher/Packages/Registry/RegistryFileManager.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Telemetry/TelemetryReporter.h"
#include "Launcher/Win32/ChildProcess.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Console.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Base/Text.h"

namespace Fenwix::Launcher::Packages::PackageUpdater {
namespace {

using Models::DownloadedPackage;
using Models::InstalledPackage;
using Models::PackageDownloadInfo;
using Models::PackageManifest;
using Models::PackageVersionInfo;
using Telemetry::OperationIssues;
using Telemetry::TelemetryLevel;
namespace Logger = Logging::Logger;
namespace RegistrySettings = Launcher::Registry::RegistrySettings;

using Base::ExceptionExtensions::CurrentFullMessage;
using Base::ExceptionExtensions::CurrentMessage;
using Base::Text::HasText;
using Base::Text::IsBlank;
using Base::Text::Quoted;

constexpr std::wstring_view ManifestFileName = L"package-manifest.json";
constexpr int OldFolderCleanupTries = 3;
constexpr DWORD OldFolderRetryPauseMilliseconds = 5000;

std::wstring TextOf(const std::optional<std::wstring>& text) { return text.value_or(std::wstring()); }

// Two absent texts are equal, and an absent one differs from a present one, even from an empty
// text. Present texts are compared ignoring case, so "1.0-Beta" equals "1.0-beta".
bool SameText(const std::optional<std::wstring>& left, const std::optional<std::wstring>& right) {
    if (!left.has_value() || !right.has_value()) {
        return left.has_value() == right.has_value();
    }
    return Base::Text::EqualsIgnoreCase(*left, *right);
}

std::wstring PackageText(std::wstring_view packageId, std::wstring_view version) {
    return Quoted(packageId) + L" v" + std::wstring(version);
}

std::wstring PackageText(const PackageVersionInfo& required) {
    return PackageText(TextOf(required.PackageId), TextOf(required.Version));
}

void PrintLine(std::wstring_view line) { Win32::WriteStandardOutputLine(line); }

void PrintAndLog(const std::wstring& line) {
    PrintLine(line);
    Logger::Info(line);
}

std::int32_t ElapsedMilliseconds(std::uint64_t startedAt) {
    const std::uint64_t elapsed = Win32::MonotonicMilliseconds() - startedAt;
    // Capped at INT32_MAX, about 24.8 days in milliseconds, as a larger value would not fit the
    // result. startedAt has to come from the same monotonic clock.
    return static_cast<std::int32_t>(std::min<std::uint64_t>(elapsed, INT32_MAX));
}

// Reads the registrations anew at each call, so it reflects changes made earlier in the cycle.
// Entries without an id are passed over.
std::optional<InstalledPackage> FindRegistration(const std::wstring& packageId) {
    for (auto& package : RegistrySettings::GetInstalledPackages()) {
        if (package.PackageId.has_value() && Base::Text::EqualsIgnoreCase(*package.PackageId, packageId)) {
            return package;
        }
    }
    return std::nullopt;
}

std::optional<PackageManifest> ReadManifestFile(const std::wstring& path) {
    const std::string content = Win32::ReadFile(path);
    return Models::PackageJsonContext::Default().PackageManifest().Read(std::string_view(content));
}

// --- The download cache ---

// The service's package id and archive names become folder names of the cache: each must stay one
// plain name so that nothing is created or deleted outside the cache.
void RequirePlainName(std::wstring_view name, std::wstring_view what) {
    const bool reserved = name.empty() || name == L"." || name == L"..";
    const bool unsafe = std::any_of(name.begin(), name.end(), [](wchar_t c) {
        return c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos;
    });
    if (reserved || unsafe || IsBlank(name)) {
        throw Base::SecurityError(std::wstring(what) + L" '" + std::wstring(name) + L"' is not a valid folder name");
    }
}

void RequireSafeCachePaths(const PackageVersionInfo& required, const PackageDownloadInfo& info) {
    RequirePlainName(TextOf(required.PackageId), L"Package id");
    RequirePlainName(GetArchiveBaseName(TextOf(info.Full)), L"Archive name");
    if (info.Slim.has_value()) {
        RequirePlainName(GetArchiveBaseName(*info.Slim), L"Archive name");
    }
}

struct CacheEntry {
    std::wstring Url;
    std::wstring ExtractionDirectory;
    std::wstring ArchiveFile;
};

CacheEntry DescribeCacheEntry(const PackageVersionInfo& required, const PackageDownloadInfo& info,
                              const std::wstring& baseUri, bool slim) {
    const std::optional<std::wstring>& relativePath = slim ? info.Slim : info.Full;
    if (!relativePath.has_value()) {
        throw Base::InvalidOperationError(L"The download information names no archive");
    }
    const std::wstring archiveBase = GetArchiveBaseName(*relativePath);
    RequirePlainName(TextOf(required.PackageId), L"Package id");
    RequirePlainName(archiveBase, L"Archive name");
    const std::wstring packageFolder = Win32::JoinPath(TempPackageDirectory(), TextOf(required.PackageId));
    return {BuildArchiveUrl(baseUri, *relativePath), Win32::JoinPath(packageFolder, archiveBase),
            Win32::JoinPath(packageFolder, archiveBase + L".zip")};
}

DownloadedPackage MakeDownloadedPackage(const PackageVersionInfo& required, const std::wstring& extractionDirectory,
                                        PackageManifest manifest, const PackageDownloadInfo& info,
                                        const std::shared_ptr<OperationIssues>& issues) {
    return {TextOf(required.PackageId),
            TextOf(required.Version),
            extractionDirectory,
            std::make_shared<const PackageManifest>(std::move(manifest)),
            TextOf(info.PackageManifestHash),
            issues};
}

// The checks a cache entry and a fresh extraction both pass; the first failure records its issue.
struct VerificationIssueTexts {
    std::wstring_view ManifestType;
    std::wstring_view ManifestMessage;
    std::wstring_view FilesType;
    std::wstring_view FilesMessage;
};

constexpr VerificationIssueTexts CachedEntryIssues{
    L"cached-manifest-verification-failed", L"Cached manifest verification failed, downloading fresh copy",
    L"cached-package-verification-failed", L"Cached package verification failed, downloading new version"};
constexpr VerificationIssueTexts DownloadIssues{
    L"manifest-verification-failed", L"Downloaded manifest hash mismatch, retrying", L"package-verification-failed",
    L"Package file hash verification failed"};

std::optional<PackageManifest> VerifyExtraction(const PackageVersionInfo& required, const PackageDownloadInfo& info,
                                                const std::wstring& folder, bool slim, OperationIssues& issues,
                                                const VerificationIssueTexts& texts) {
    const std::wstring packageId = TextOf(required.PackageId);
    const std::wstring context = PackageText(required);
    std::optional<PackageManifest> manifest =
        LoadAndVerifyManifest(folder, TextOf(info.PackageManifestHash), packageId);
    if (!manifest.has_value()) {
        RecordIssueAndLog(issues, texts.ManifestType, texts.ManifestMessage, context, TelemetryLevel::Warning);
        return std::nullopt;
    }
    if (slim && !CopyExistingFilesForSlimUpdate(folder, *manifest, packageId)) {
        RecordIssueAndLog(issues, L"slim-file-copy-failed",
                          L"Cannot copy existing files for slim update, using full package", context,
                          TelemetryLevel::Warning);
        return std::nullopt;
    }
    if (!Helpers::HashVerifier::VerifyAllFiles(folder, *manifest, true)) {
        RecordIssueAndLog(issues, texts.FilesType, texts.FilesMessage, context, TelemetryLevel::Warning);
        return std::nullopt;
    }
    return manifest;
}

std::uint64_t FileLength(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<DownloadedPackage> DownloadExtractAndVerify(const PackageVersionInfo& required,
                                                          const PackageDownloadInfo& info, const CacheEntry& entry,
                                                          bool slim, const std::shared_ptr<OperationIssues>& issues) {
    const std::wstring text = PackageText(required);
    try {
        PackageDownloader::DownloadPackageAsync(entry.Url, entry.ArchiveFile);
        Helpers::ZipArchive::ExtractToDirectory(entry.ArchiveFile, entry.ExtractionDirectory);
        std::optional<PackageManifest> manifest =
            VerifyExtraction(required, info, entry.ExtractionDirectory, slim, *issues, DownloadIssues);
        if (!manifest.has_value()) {
            return std::nullopt;
        }
        const std::wstring size = FormatMegabytes(FileLength(entry.ArchiveFile));
        PrintLine(L"Downloaded " + text + L" (" + size + L" MB)");
        Logger::Info(L"Package " + text + L" downloaded and verified (" + size + (slim ? L" MB slim)" : L" MB full)"));
        Win32::DeleteFileOrThrow(entry.ArchiveFile);
        return MakeDownloadedPackage(required, entry.ExtractionDirectory, std::move(*manifest), info, issues);
    } catch (...) {
        const std::wstring message = CurrentFullMessage() + L" (" + entry.Url + L")";
        if (slim) {
            RecordIssueAndLog(*issues, L"slim-download-failed",
                              L"Slim package not available, downloading full package. " + message, text,
                              TelemetryLevel::Warning);
        } else {
            RecordIssueAndLog(*issues, L"full-download-failed", L"Full package download failed. " + message, text,
                              TelemetryLevel::Error);
        }
        return std::nullopt;
    }
}

// --- Removal ---

void RunUninstallCommand(const InstalledPackage& package, OperationIssues& issues) {
    const std::wstring command = TextOf(package.Uninstall);
    try {
        Logger::Info(L"Executing uninstall: '" + command + L"'");
        const UninstallCommand split = SplitUninstallCommand(command, package.InstallDirectory);
        Win32::RunWithoutWindowAndWait(split.Program, split.Arguments);
    } catch (...) {
        const std::wstring message = CurrentMessage();
        RecordIssueAndLog(issues, L"uninstall-command-failed", L"Package uninstall command failed",
                          Quoted(TextOf(package.PackageId)), TelemetryLevel::Warning);
        Logger::Warning(L"Failed to execute uninstall command: " + message);
    }
}

void UnregisterAndForgetKey(const std::wstring& packageId) {
    RegistrySettings::UnregisterPackage(packageId);
    if (RegistrySettings::GetInstalledPackages().empty()) {
        RegistrySettings::DeletePackagesRegistryKey();
    }
}

void DeleteInstallationDirectory(const InstalledPackage& package, OperationIssues& issues) {
    const std::wstring directory = TextOf(package.InstallDirectory);
    try {
        Helpers::DirectoryCleanupHelper::DeleteDirectory(directory);
        Logger::Info(L"Removed installation directory: '" + directory + L"'");
    } catch (...) {
        const std::wstring message = CurrentMessage();
        RecordIssueAndLog(issues, L"directory-cleanup-failed", L"Cannot delete package directory",
                          Quoted(TextOf(package.PackageId)), TelemetryLevel::Warning);
        Logger::Error(L"Failed to remove installation directory '" + directory + L"': " + message);
    }
}

void RunRemovalSteps(const InstalledPackage& package, OperationIssues& issues) {
    const std::wstring packageId = TextOf(package.PackageId);
    Logger::Info(L"Package " + Quoted(packageId) + L" no longer required, uninstalling...");
    if (HasText(package.Launch)) {
        PackageLauncher::StopPackage(&package, &issues);
    }
    if (HasText(package.StartMenuName)) {
        Helpers::StartMenuManager::RemoveShortcut(*package.StartMenuName, &issues);
    }
    if (!IsBlank(package.Uninstall)) {
        RunUninstallCommand(package, issues);
    }
    UnregisterAndForgetKey(packageId);
    if (HasText(package.Version)) {
        Packages::Registry::RegistryFileManager::RevertRegistryFiles(
            packageId, *package.Version, Helpers::InstallationTypeDetector::GetCurrentInstallationType(), &issues);
    }
    if (HasText(package.InstallDirectory)) {
        DeleteInstallationDirectory(package, issues);
    }
    Logger::Info(L"Package " + Quoted(packageId) + L" uninstalled");
}

// A failure is an error whatever the list holds. A success with one or more issues is a warning,
// and only a success with an empty list is plain information.
TelemetryLevel OperationLevel(bool succeeded, const OperationIssues& issues) {
    if (!succeeded) {
        return TelemetryLevel::Error;
    }
    return issues.Count() > 0 ? TelemetryLevel::Warning : TelemetryLevel::Info;
}

// --- Installation ---

bool RunInstallationSteps(const DownloadedPackage& downloaded, const std::optional<InstalledPackage>& installed,
                          bool restartAfterInstall) {
    OperationIssues& issues = *downloaded.Issues;
    const std::wstring text = PackageText(downloaded.PackageId, downloaded.Version);
    if (installed.has_value() && HasText(installed->Launch)) {
        PackageLauncher::StopPackage(&*installed, &issues);
    }
    if (!PackageInstaller::InstallPackage(downloaded)) {
        issues.Add(L"package-installation-failed", L"Package installation failed");
        Logger::Error(L"Failed to install " + text);
        return false;
    }
    bool restarted = true;
    if (restartAfterInstall && HasText(downloaded.Manifest->Launch)) {
        restarted = PackageLauncher::StartPackage(downloaded.PackageId);
        if (!restarted) {
            RecordIssueAndLog(issues, L"package-restart-failed", L"Cannot restart package after update", text,
                              TelemetryLevel::Warning);
        }
    }
    if (restarted && installed.has_value()) {
        const std::optional<InstalledPackage> fresh = FindRegistration(downloaded.PackageId);
        const std::optional<std::wstring> newDirectory =
            fresh.has_value() ? fresh->InstallDirectory : std::optional<std::wstring>();
        const std::optional<std::wstring>& oldDirectory = installed->InstallDirectory;
        if (oldDirectory.has_value() && Win32::DirectoryExists(*oldDirectory) &&
            !Helpers::PathHelper::ArePathsEqual(*oldDirectory, newDirectory)) {
            CleanupOldPackageDirectory(*oldDirectory, downloaded.PackageId);
        }
    }
    Helpers::DirectoryCleanupHelper::DeleteDirectory(downloaded.TempExtractionDirectory);
    return true;
}

// --- The cycle ---

struct UpdatePair {
    PackageVersionInfo Required;
    InstalledPackage Installed;
};

// Installed is empty for a new package. InstallAll reads that to tell an install from an update
// when it picks the counter.
struct DownloadPair {
    DownloadedPackage Downloaded;
    std::optional<InstalledPackage> Installed;
};

// A required entry lands in at most one of the two lists; one that is installed in the right
// version and passes the checks lands in neither.
struct CyclePlan {
    std::vector<PackageVersionInfo> Installs;
    std::vector<UpdatePair> Updates;
};

// An absent entry, or one without a package id, makes the whole list unusable; nothing is removed
// on the strength of such a list.
std::vector<PackageVersionInfo> RequireCompleteEntries(const Models::PackageVersionInfoList& list) {
    std::vector<PackageVersionInfo> required;
    for (const auto& entry : list) {
        // Throwing ends the cycle before anything is removed or downloaded. It also guarantees the
        // id for the code further on, which dereferences entry.PackageId without checking.
        if (!entry.has_value() || !entry->PackageId.has_value()) {
            throw Base::InvalidOperationError(L"The required package list holds an entry without a package id");
        }
        required.push_back(*entry);
    }
    return required;
}

std::vector<InstalledPackage> ReadRegistrationsAndAskService(Models::PackageVersionInfoList& required) {
    const std::optional<std::wstring> customerId = RegistrySettings::CustomerId();
    const std::optional<std::wstring> userId =
        RegistrySettings::VirtualizedMode() ? std::nullopt : RegistrySettings::UserId();
    std::vector<InstalledPackage> registered = RegistrySettings::GetInstalledPackages();
    const std::optional<std::vector<InstalledPackage>> installed =
        RegistrySettings::SendInstalledVersions() ? std::optional(registered) : std::nullopt;
    required = PackageApiClient::GetRequiredPackages(customerId, userId, installed);
    return registered;
}

// Compares ids only, so a package required in another version is kept and updated, not removed. A
// registration without an id matches nothing, because RequireCompleteEntries has made sure that
// each entry has one.
bool IsRequired(const InstalledPackage& package, const std::vector<PackageVersionInfo>& required) {
    return std::any_of(required.begin(), required.end(),
                       [&](const PackageVersionInfo& entry) { return SameText(entry.PackageId, package.PackageId); });
}

void RemoveUnrequiredPackages(const std::vector<InstalledPackage>& valid,
                              const std::vector<PackageVersionInfo>& required, CycleCounters& counters) {
    std::vector<InstalledPackage> removals;
    // The list is completed before the first removal. An empty required list matches no package,
    // so it removes every valid one.
    std::copy_if(valid.begin(), valid.end(), std::back_inserter(removals),
                 [&](const InstalledPackage& package) { return !IsRequired(package, required); });
    for (const auto& package : removals) {
        // A new list for each package keeps the issues of one removal from showing up with the
        // next.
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
        // emplace keeps the first of several registrations whose ids differ only in case; a
        // registration without an id is filed under the empty text.
        byId.emplace(TextOf(package.PackageId), package);
    }
    return byId;
}

// Sorts the required entries by comparing them with the valid registrations. Versions are compared
// for equality, not order: installed 1.1 and required 1.0 is an update too, which is how the
// service can take a package back to an older version.
CyclePlan Classify(const std::vector<PackageVersionInfo>& required, const InstalledById& byId, bool verifyIntegrity) {
    CyclePlan plan;
    for (const auto& entry : required) {
        const auto found = byId.find(*entry.PackageId);
        if (found == byId.end()) {
            plan.Installs.push_back(entry);
        } else if (!SameText(found->second.Version, entry.Version)) {
            plan.Updates.push_back({entry, found->second});
        }
    }
    // The second loop looks only at packages whose version already matches, so one already planned
    // above is neither checked again nor planned twice. The file check runs only on request.
    if (!verifyIntegrity) {
        return plan;
    }
    for (const auto& entry : required) {
        const auto found = byId.find(*entry.PackageId);
        if (found != byId.end() && SameText(found->second.Version, entry.Version) &&
            !VerifyPackageIntegrity(found->second)) {
            Logger::Warning(L"Package " + PackageText(entry) + L" failed integrity verification, triggering reinstall");
            // A damaged package is planned as an update to its own version, so it goes through the
            // same download and install steps and is counted as updated.
            plan.Updates.push_back({entry, found->second});
        }
    }
    return plan;
}

void AnnounceWork(const CyclePlan& plan) {
    const std::size_t count = plan.Installs.size() + plan.Updates.size();
    if (count > 0) {
        // Gives "1 package to process" or "3 packages to process"; with nothing planned no line is
        // printed.
        PrintAndLog(std::to_wstring(count) + (count > 1 ? L" packages to process" : L" package to process"));
    }
}

// Downloads the whole plan and returns what succeeded. A package that fails here is counted and
// reported at once, because it is left out of the result and InstallAll will never see it.
std::vector<DownloadPair> DownloadAll(const CyclePlan& plan, const VerificationIssues& verificationIssues,
                                      CycleCounters& counters) {
    std::vector<DownloadPair> downloads;
    for (const auto& entry : plan.Installs) {
        // The list is shared with the download, which adds its issues to it, and is still needed
        // here for the report when no package comes back.
        auto issues = std::make_shared<OperationIssues>();
        // A package whose registration VerifyInstalledPackages dropped comes back as a plain
        // install. Its reason goes first into the new list, so that the telemetry shows why it was
        // installed again.
        if (const auto reason = verificationIssues.find(*entry.PackageId); reason != verificationIssues.end()) {
            issues->Add(reason->second.first, reason->second.second);
        }
        if (auto downloaded = DownloadAndVerifyPackage(entry, std::nullopt, issues)) {
            downloads.push_back({std::move(*downloaded), std::nullopt});
        } else {
            ++counters.FailedInstalls;
            Telemetry::TelemetryReporter::ReportPackageOperation(*entry.PackageId, entry.Version, std::nullopt,
                                                                 L"install", TelemetryLevel::Error, *issues, 0);
        }
    }
    for (const auto& update : plan.Updates) {
        auto issues = std::make_shared<OperationIssues>();
        if (auto downloaded = DownloadAndVerifyPackage(update.Required, update.Installed.Version, issues)) {
            downloads.push_back({std::move(*downloaded), update.Installed});
        } else {
            ++counters.FailedUpdates;
            Telemetry::TelemetryReporter::ReportPackageOperation(*update.Required.PackageId, update.Required.Version,
                                                                 update.Installed.Version, L"update",
                                                                 TelemetryLevel::Error, *issues, 0);
        }
    }
    return downloads;
}

void InstallAll(const std::vector<DownloadPair>& downloads, bool restartAfterInstall, CycleCounters& counters) {
    for (const auto& download : downloads) {
        const bool isUpdate = download.Installed.has_value();
        // A package that fails to install only raises its counter and the loop goes on; an
        // exception, however, leaves the loop and ends the cycle.
        if (InstallPackage(download.Downloaded, download.Installed, restartAfterInstall)) {
            ++(isUpdate ? counters.Updated : counters.Installed);
        } else {
            ++(isUpdate ? counters.FailedUpdates : counters.FailedInstalls);
        }
    }
}

void RunCycle(bool restartAfterInstall, bool verifyIntegrity) {
    PrintLine(L"Checking for updates...");
    Models::PackageVersionInfoList requiredList;
    const std::vector<InstalledPackage> registered = ReadRegistrationsAndAskService(requiredList);
    // Has to come before the classification: a package with missing files must not be in byId, or
    // its matching version would make it look up to date.
    const VerificationResult verification = VerifyInstalledPackages(registered);
    const std::vector<PackageVersionInfo> required = RequireCompleteEntries(requiredList);
    // Built before the removals and not changed by them. Removed packages stay in the index
    // without effect, since Classify looks up required ids only.
    const InstalledById byId = IndexById(verification.ValidPackages);
    CycleCounters counters;
    RemoveUnrequiredPackages(verification.ValidPackages, required, counters);
    const CyclePlan plan = Classify(required, byId, verifyIntegrity);
    AnnounceWork(plan);
    // Everything is downloaded before the first install starts, so a slow or failing download does
    // not fall between two installations.
    const std::vector<DownloadPair> downloads = DownloadAll(plan, verification.Issues, counters);
    InstallAll(downloads, restartAfterInstall, counters);
    PrintAndLog(FormatSummary(counters));
}

// Returns the type and message of the first problem found, or nothing when the package looks
// complete. The order goes from the folder to the manifest to the program, so a missing folder is
// not reported as a missing manifest. Only existence is checked here; contents are the business of
// VerifyPackageIntegrity.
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
    // A package that names no program is valid without one; a program that is named has to exist.
    if (HasText(package.Launch) && !Win32::FileExists(*package.Launch)) {
        Logger::Warning(L"Package " + packageId + L" missing launch executable: '" + *package.Launch + L"'");
        return std::pair<std::wstring, std::wstring>(L"package-executable-missing",
                                                     L"Package executable missing, triggering reinstall");
    }
    return std::nullopt;
}

}  // namespace

const std::wstring& TempPackageDirectory() {
    static const std::wstring directory = Configuration::LauncherPaths::TempPackageDirectory();
    return directory;
}

void RecordIssueAndLog(OperationIssues& issues, std::wstring_view type, std::wstring_view message,
                       const std::optional<std::wstring>& context, TelemetryLevel level) {
    issues.Add(type, message);
    // Only the log line carries the context: context "A" and message "failed" log "A: failed",
    // while the issue holds just "failed". The level likewise affects the log alone.
    const std::wstring line = context.has_value() ? *context + L": " + std::wstring(message) : std::wstring(message);
    switch (level) {
        case TelemetryLevel::Warning:
            Logger::Warning(line);
            break;
        case TelemetryLevel::Error:
            Logger::Error(line);
            break;
        default:
            Logger::Info(line);
            break;
    }
}

// --- Downloads and the download cache ---

std::optional<DownloadedPackage> DownloadAndVerifyPackage(const PackageVersionInfo& required,
                                                          const std::optional<std::wstring>& currentVersion,
                                                          const std::shared_ptr<OperationIssues>& issues) {
    try {
        if (!required.PackageId.has_value() || !required.Version.has_value()) {
            throw Base::ArgumentError(L"The required package has no package id or no version");
        }
        const PackageDownloadInfo info =
            PackageApiClient::GetPackageDownloadInfo(*required.PackageId, *required.Version, currentVersion);
        RequireSafeCachePaths(required, info);
        const std::optional<std::wstring> setting = RegistrySettings::DownloadBaseUri();
        const std::wstring baseUri = HasText(setting) ? *setting : TextOf(info.DownloadBaseUri);
        if (info.Slim.has_value()) {
            if (auto downloaded = TryDownloadAndVerifyPackage(required, info, baseUri, true, issues)) {
                return downloaded;
            }
        }
        return TryDownloadAndVerifyPackage(required, info, baseUri, false, issues);
    } catch (...) {
        RecordIssueAndLog(*issues, L"download-exception", CurrentMessage(), PackageText(required),
                          TelemetryLevel::Error);
        return std::nullopt;
    }
}

std::optional<DownloadedPackage> TryDownloadAndVerifyPackage(const PackageVersionInfo& required,
                                                             const PackageDownloadInfo& downloadInfo,
                                                             const std::wstring& baseUri, bool slim,
                                                             const std::shared_ptr<OperationIssues>& issues) {
    try {
        const CacheEntry entry = DescribeCacheEntry(required, downloadInfo, baseUri, slim);
        const std::wstring text = PackageText(required);
        if (Win32::DirectoryExists(entry.ExtractionDirectory)) {
            if (auto manifest = VerifyExtraction(required, downloadInfo, entry.ExtractionDirectory, slim, *issues,
                                                 CachedEntryIssues)) {
                Logger::Info(L"Using cached package " + text);
                return MakeDownloadedPackage(required, entry.ExtractionDirectory, std::move(*manifest), downloadInfo,
                                             issues);
            }
            Win32::DeleteDirectoryTree(entry.ExtractionDirectory);
        }
        PrintLine(L"Downloading " + text + L"...");
        Logger::Info(L"Downloading " + text + (slim ? L" (slim) from " : L" (full) from ") + entry.Url);
        Win32::CreateDirectories(Win32::GetDirectoryName(entry.ArchiveFile));
        std::optional<DownloadedPackage> result = DownloadExtractAndVerify(required, downloadInfo, entry, slim, issues);
        if (!result.has_value() && Win32::DirectoryExists(entry.ExtractionDirectory)) {
            Win32::DeleteDirectoryTree(entry.ExtractionDirectory);
        }
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<PackageManifest> LoadAndVerifyManifest(const std::wstring& folder, const std::wstring& expectedHash,
                                                     const std::wstring& expectedPackageId) {
    try {
        const std::wstring manifestPath = Win32::JoinPath(folder, ManifestFileName);
        if (!Win32::FileExists(manifestPath)) {
            return std::nullopt;
        }
        // The hash comes first: a manifest the service did not announce is never parsed.
        if (!Helpers::HashVerifier::VerifyFileHash(manifestPath, expectedHash)) {
            return std::nullopt;
        }
        std::optional<PackageManifest> manifest = ReadManifestFile(manifestPath);
        if (!manifest.has_value()) {
            return std::nullopt;
        }
        const std::wstring manifestId = TextOf(manifest->PackageId);
        if (!manifest->PackageId.has_value() || !Base::Text::EqualsIgnoreCase(manifestId, expectedPackageId)) {
            Logger::Error(L"Package ID mismatch: expected '" + expectedPackageId + L"', found '" + manifestId +
                          L"' in manifest");
            return std::nullopt;
        }
        manifest->Validate();
        return manifest;
    } catch (...) {
        Logger::Error(L"Error loading package manifest: " + CurrentMessage());
        return std::nullopt;
    }
}

bool CopyExistingFilesForSlimUpdate(const std::wstring& extractionFolder, const PackageManifest& manifest,
                                    const std::wstring& packageId) {
    try {
        const std::optional<InstalledPackage> installation = FindRegistration(packageId);
        if (!installation.has_value() || !installation->InstallDirectory.has_value() ||
            !Win32::DirectoryExists(*installation->InstallDirectory)) {
            return false;
        }
        if (!manifest.Files.has_value()) {
            throw Base::InvalidOperationError(L"The manifest lists no files");
        }
        for (const auto& file : *manifest.Files) {
            if (!file.has_value() || !file->Name.has_value()) {
                throw Base::InvalidOperationError(L"The manifest holds a file entry without a name");
            }
            const std::wstring target = Win32::JoinPath(extractionFolder, *file->Name);
            if (Win32::FileExists(target) || Win32::DirectoryExists(target)) {
                continue;
            }
            Win32::CreateDirectories(Win32::GetDirectoryName(target));
            const std::wstring source = Win32::JoinPath(*installation->InstallDirectory, *file->Name);
            if (Win32::FileExists(source) && !::CopyFileW(source.c_str(), target.c_str(), FALSE)) {
                Base::ThrowLastError(L"Failed to copy '" + source + L"' to '" + target + L"'");
            }
        }
        return true;
    } catch (...) {
        Logger::Warning(L"Failed to copy existing files for slim update: " + CurrentMessage());
        return false;
    }
}

// --- The update cycle ---

void CheckAndApplyUpdates(bool restartAfterInstall, bool verifyIntegrity) {
    try {
        RunCycle(restartAfterInstall, verifyIntegrity);
    } catch (...) {
        Logger::Error(L"Failed to check for updates: " + CurrentFullMessage());
        Telemetry::TelemetryReporter::ReportUpdateCheckFailed(std::current_exception());
    }
}

// Splits the registrations into valid ones and failures with their reason. A failing package loses
// its registration right here, before the required list has been checked, and its reason is kept
// by id for DownloadAll.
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
        const std::optional<PackageManifest> manifest = ReadManifestFile(manifestPath);
        if (!manifest.has_value()) {
            Logger::Warning(L"Package " + packageId + L" manifest could not be parsed");
            return false;
        }
        return Helpers::HashVerifier::VerifyAllFiles(*installed.InstallDirectory, *manifest, false);
    } catch (...) {
        Logger::Warning(L"Package " + packageId + L" integrity verification failed: " + CurrentMessage());
        return false;
    }
}

bool RemovePackage(const InstalledPackage& package, OperationIssues& issues) {
    const std::uint64_t startedAt = Win32::MonotonicMilliseconds();
    const std::wstring packageId = TextOf(package.PackageId);
    bool removed = false;
    try {
        RunRemovalSteps(package, issues);
        removed = true;
    } catch (...) {
        const std::wstring message = L"Failed to uninstall package " + Quoted(packageId) + L": " + CurrentFullMessage();
        Logger::Error(message);
        issues.Add(L"package-uninstallation-failed", message);
    }
    Telemetry::TelemetryReporter::ReportPackageOperation(packageId, package.Version, package.Version, L"removal",
                                                         OperationLevel(removed, issues), issues,
                                                         ElapsedMilliseconds(startedAt));
    return removed;
}

bool InstallPackage(const DownloadedPackage& downloaded, const std::optional<InstalledPackage>& installed,
                    bool restartAfterInstall) {
    const std::uint64_t startedAt = Win32::MonotonicMilliseconds();
    bool installedNow = false;
    try {
        installedNow = RunInstallationSteps(downloaded, installed, restartAfterInstall);
    } catch (...) {
        const std::wstring message =
            L"Failed to install package " + Quoted(downloaded.PackageId) + L": " + CurrentFullMessage();
        Logger::Error(message);
        downloaded.Issues->Add(L"package-installation-failed", message);
    }
    const std::optional<std::wstring> fromVersion =
        installed.has_value() ? installed->Version : std::optional<std::wstring>();
    Telemetry::TelemetryReporter::ReportPackageOperation(
        downloaded.PackageId, downloaded.Version, fromVersion, installed.has_value() ? L"update" : L"install",
        OperationLevel(installedNow, *downloaded.Issues), *downloaded.Issues, ElapsedMilliseconds(startedAt));
    return installedNow;
}

void CleanupOldPackageDirectory(const std::wstring& oldDirectory, const std::wstring& packageId) {
    if (!Win32::DirectoryExists(oldDirectory)) {
        return;
    }
    for (int attempt = 1;; ++attempt) {
        const std::wstring retrying = L"Package cleanup attempt " + std::to_wstring(attempt) + L"/3 failed ";
        try {
            Win32::DeleteDirectoryTree(oldDirectory);
            Logger::Info(L"Removed old version of " + Quoted(packageId) + L" from '" + oldDirectory + L"'");
            return;
        } catch (const Base::AccessDeniedError& error) {
            if (attempt >= OldFolderCleanupTries) {
                Logger::Warning(L"Failed to cleanup old package directory '" + oldDirectory + L"': " + error.Message());
                return;
            }
            Logger::Info(retrying + L"(process may still be stopping), retrying in 5 seconds");
        } catch (const Base::IoError& error) {
            const std::wstring message = error.Message();
            const bool locked = message.find(L"being used by another process") != std::wstring::npos ||
                                message.find(L"Access is denied") != std::wstring::npos;
            if (!locked || attempt >= OldFolderCleanupTries) {
                Logger::Warning(L"Failed to cleanup old package directory '" + oldDirectory + L"': " + message);
                return;
            }
            Logger::Info(retrying + L"(files locked), retrying in 5 seconds");
        } catch (...) {
            Logger::Warning(L"Failed to cleanup old package directory '" + oldDirectory + L"': " + CurrentMessage());
            return;
        }
        Win32::Sleep(OldFolderRetryPauseMilliseconds);
    }
}

// --- Texts and paths of the cycle ---

std::wstring BuildArchiveUrl(std::wstring_view baseUri, std::wstring_view relativePath) {
    const std::size_t start = relativePath.find_first_not_of(L'/');
    const std::wstring_view relative =
        start == std::wstring_view::npos ? std::wstring_view() : relativePath.substr(start);
    return Base::Text::TrimTrailingSlashes(baseUri) + L"/" + std::wstring(relative);
}

std::wstring GetArchiveBaseName(std::wstring_view relativePath) {
    const std::size_t separator = relativePath.find_last_of(L"/\\");
    std::wstring name(separator == std::wstring_view::npos ? relativePath : relativePath.substr(separator + 1));
    if (const std::size_t dot = name.find_last_of(L'.'); dot != std::wstring::npos) {
        name.resize(dot);
    }
    return name;
}

std::wstring FormatMegabytes(std::uint64_t bytes) {
    const double megabytes = static_cast<double>(bytes) * 9.5367431640625E-07;
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer), megabytes, std::chars_format::fixed, 1);
    return std::wstring(buffer, written.ptr);
}

std::wstring FormatSummary(const CycleCounters& counters) {
    std::vector<std::wstring> pieces;
    // Leaves out counts of zero. Only the failure texts end in a noun and take a plural, so two
    // give "2 installed" but "2 failed installs".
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
    // Example: two installs and one failed update give "Updates complete: 2 installed, 1 failed
    // update". The pieces keep the order in which they were added above, successes before
    // failures.
    std::wstring summary = L"Updates complete: ";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        summary += (i > 0 ? L", " : L"") + pieces[i];
    }
    return summary;
}

UninstallCommand SplitUninstallCommand(const std::wstring& command,
                                       const std::optional<std::wstring>& installDirectory) {
    const std::wstring prefix = TextOf(installDirectory);
    const std::size_t searchFrom = command.starts_with(prefix) ? prefix.size() : 0;
    const std::size_t blank = command.find(L' ', searchFrom);
    if (blank == std::wstring::npos) {
        return {command, L""};
    }
    return {command.substr(0, blank), command.substr(blank + 1)};
}

}  // namespace Fenwix::Launcher::Packages::PackageUpdater
