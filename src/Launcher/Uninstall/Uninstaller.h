#pragma once

#include <string>

#include "Launcher/Reports/OperationIssues.h"

// Uninstall mode: removes every registered package through the update cycle's removal routine, then
// the launcher's own traces for the current user (log folders, registry key, the product's folder
// and key when left empty, the temporary files), after waiting for the session's launcher mutex.
// Every failed step is an issue of the run; any issue makes the exit code 1. Nothing is deleted
// through a link: a link on the way to a folder it deletes is refused as a failed step, one inside is
// removed as the link.
namespace Fenwix::Launcher::Uninstall::Uninstaller {

// The whole run; returns the exit code. In virtualized mode without administrator rights it only
// starts its own executable elevated with "--virtualized-uninstall" and returns 0.
[[nodiscard]] int Execute();

// Each package removed and reported twice: by the removal routine and with the run's own outcome.
void RemoveAllPackages(Reports::OperationIssues& issues);
void DeleteLauncherLogsDirectory(Reports::OperationIssues& issues);
// Only in virtualized mode.
void DeleteSharedLogsDirectory(Reports::OperationIssues& issues);
// HKCU "SOFTWARE\Fenwix\Launcher" only, in virtualized mode too.
void DeleteLauncherRegistryKey(Reports::OperationIssues& issues);
// The product's folder in the local application data, once its empty folders are gone and nothing
// else is left in it. A folder below it that cannot be listed ends the run.
void DeleteParentDirectoryIfEmpty(Reports::OperationIssues& issues);
// HKCU "SOFTWARE\Fenwix" when it has no sub-key left (values do not count).
void DeleteParentRegistryKeyIfEmpty(Reports::OperationIssues& issues);
// Every file below the product's temporary folder but the running executable and this run's log, then
// the folders left empty; the root stays. Silent; never fails.
void CleanupTempDirectories();
// The "launcher-uninstall" report: warning level when the run recorded issues.
void ReportLauncherUninstallTelemetry(const Reports::OperationIssues& issues);
// Both ignore every error; a link is removed as the link.
void TryDeleteFile(const std::wstring& path);
void TryDeleteEmptyDirectory(const std::wstring& path);

}  // namespace Fenwix::Launcher::Uninstall::Uninstaller
