#pragma once

// The parts of the update cycle that its own files share, the texts its tests check and the seams
// through which tests stand in for the update service. Not for other modules.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Seam.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Models/DownloadedPackage.h"
#include "Launcher/Models/InstalledPackage.h"
#include "Launcher/Models/PackageDownloadInfo.h"
#include "Launcher/Models/PackageJsonContext.h"
#include "Launcher/Models/PackageManifest.h"
#include "Launcher/Models/PackageVersionInfo.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Reports/OperationIssues.h"
#include "Launcher/Reports/TelemetryLevel.h"

namespace Fenwix::Launcher::Cycle::PackageUpdater {

// The names the cycle's own files use unqualified.
using Base::ExceptionExtensions::CurrentFullMessage;
using Base::ExceptionExtensions::CurrentMessage;
using Base::Text::HasText;
using Base::Text::IsBlank;
using Base::Text::Quoted;
using Models::DownloadedPackage;
using Models::InstalledPackage;
using Models::ManifestFileName;
using Models::PackageDownloadInfo;
using Models::PackageManifest;
using Models::PackageVersionInfo;
using Reports::OperationIssues;
using Reports::TelemetryLevel;
namespace Logger = Logging::Logger;
namespace RegistrySettings = Launcher::Registry::RegistrySettings;

// --- The update service, as the cycle asks it ---

// The two questions of a cycle, where tests stand in for the real service (PackageApiClient): the
// required list and one package version's download information.
FENWIX_SEAM(RequiredPackagesSeam,
            Models::PackageVersionInfoList(const std::optional<std::wstring>& customerId,
                                           const std::optional<std::wstring>& userId,
                                           const std::optional<std::vector<Models::InstalledPackage>>& installed));
FENWIX_SEAM(DownloadInfoSeam, Models::PackageDownloadInfo(const std::wstring& packageId, const std::wstring& version,
                                                          const std::optional<std::wstring>& currentVersion));

// --- Shared by the cycle, the cache, the removal and the installation ---

using Base::Text::TextOf;
// Both absent, or equal ignoring case.
[[nodiscard]] bool SameText(const std::optional<std::wstring>& left, const std::optional<std::wstring>& right);
// "'<id>' v<version>", the context of a package version's log lines and issues.
[[nodiscard]] std::wstring PackageText(std::wstring_view packageId, std::wstring_view version);
[[nodiscard]] std::wstring PackageText(const Models::PackageVersionInfo& required);
void PrintLine(std::wstring_view line);
void PrintAndLog(const std::wstring& line);
// Whole milliseconds of the monotonic clock since startedAt, truncated.
[[nodiscard]] std::int32_t ElapsedMilliseconds(std::uint64_t startedAt);
// The first registration with that id, ignoring case.
[[nodiscard]] std::optional<Models::InstalledPackage> FindRegistration(const std::wstring& packageId);
// The installation folder holds the registered version: its manifest has the registered hash (when
// one is registered) and every content file the hash that manifest gives.
[[nodiscard]] bool InstallationMatchesRegistration(const Models::InstalledPackage& installed);
// Whether the program runs for the current user; a process list that cannot be read counts as not
// running.
[[nodiscard]] bool IsProgramRunning(const std::wstring& program);
// Error when the operation did not succeed, else Warning with issues, else Info.
[[nodiscard]] Reports::TelemetryLevel OperationLevel(bool succeeded, const Reports::OperationIssues& issues);

// --- Texts and paths of the cycle ---

using Folders::PackageFolders::CreateTemporaryFolder;
using Folders::PackageFolders::RequireNoLinkInTemporaryFolder;
using Folders::PackageFolders::TemporaryRootDirectory;

// The base address without trailing "/", one "/", the relative path without leading "/".
[[nodiscard]] std::wstring BuildArchiveUrl(std::wstring_view baseUri, std::wstring_view relativePath);
// The archive's file name (after the last "/" or "\") without its extension.
[[nodiscard]] std::wstring GetArchiveBaseName(std::wstring_view relativePath);
// Whole minutes of a span: "1 minute", "15 minutes".
[[nodiscard]] std::wstring FormatMinutes(std::uint32_t milliseconds);
// Bytes as mebibytes with one decimal and a full stop: 1572864 gives "1.5".
[[nodiscard]] std::wstring FormatMegabytes(std::uint64_t bytes);

struct CycleCounters {
    std::int32_t Installed = 0;
    std::int32_t Updated = 0;
    std::int32_t Uninstalled = 0;
    std::int32_t FailedInstalls = 0;
    std::int32_t FailedUpdates = 0;
    std::int32_t FailedUninstalls = 0;
};
// "Updates complete: 1 updated, 2 failed installs", or "All packages up to date".
[[nodiscard]] std::wstring FormatSummary(const CycleCounters& counters);

// A package folder that could not, or may not, be deleted: the issue "directory-cleanup-failed" and an
// error line naming the kind of folder, the folder and why.
void RecordDirectoryCleanupFailure(OperationIssues& issues, const std::wstring& context, std::wstring_view folderKind,
                                   const std::wstring& directory, const std::wstring& reason);

struct UninstallCommand {
    std::wstring Program;
    std::wstring Arguments;
};
// Separates a stored uninstall command into program and arguments, keeping a program path whole when
// it begins with the installation folder, blanks and all.
[[nodiscard]] UninstallCommand SplitUninstallCommand(const std::wstring& command,
                                                     const std::optional<std::wstring>& installDirectory);

}  // namespace Fenwix::Launcher::Cycle::PackageUpdater
