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
using Models::RequiredPackage;
using Reports::OperationIssues;
using Reports::TelemetryLevel;
namespace Logger = Logging::Logger;
namespace RegistrySettings = Launcher::Registry::RegistrySettings;

// --- Shared by the cycle's files ---

using Base::Text::TextOf;
// Both absent, or equal ignoring case.
[[nodiscard]] bool SameText(const std::optional<std::wstring>& left, const std::optional<std::wstring>& right);
using Logging::OperationLog::PrintAndLog;
using Logging::OperationLog::PrintLine;
using Models::PackageText;
// Whole milliseconds of the monotonic clock since startedAt, truncated.
[[nodiscard]] std::int32_t ElapsedMilliseconds(std::uint64_t startedAt);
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

// Whole minutes of a span: "1 minute", "15 minutes".
[[nodiscard]] std::wstring FormatMinutes(std::uint32_t milliseconds);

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
