/*
 * Deletes a directory tree that running programs may still hold open, then tidies up the empty
 * folders above it. DeleteDirectory stops the processes found for the tree, tries the deletion and
 * repeats both after growing pauses. Once the tree is gone, CleanupEmptyParentDirectories climbs
 * upwards, and MayRemoveParent decides where it has to stop.
 */
#include "Launcher/Packages/Helpers/DirectoryCleanupHelper.h"

#include <cstdint>
#include <iterator>
#include <vector>

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Packages/Helpers/InstallationTypeDetector.h"
#include "Launcher/Packages/Helpers/PackagePathResolver.h"
#include "Launcher/Packages/Helpers/PathHelper.h"
#include "Launcher/Packages/Helpers/ProcessHelper.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Packages::Helpers::DirectoryCleanupHelper {
namespace {

namespace Logger = Logging::Logger;
using Base::ExceptionExtensions::CurrentMessage;
using Base::Text::Quoted;

// Seconds to wait after the failed tries 1 to 3; the fourth failure reaches the caller.
constexpr std::uint32_t kRetryPauses[] = {5, 20, 60};

// The folders the parent climb stays below: where packages, their download cache and their undo
// records live.
std::vector<std::wstring> ClimbRoots() {
    std::vector<std::wstring> roots = {
        PackagePathResolver::GetPackageRoot(InstallationTypeDetector::GetCurrentInstallationType()),
        Win32::GetTempDirectory(), Win32::GetKnownFolderPath(FOLDERID_ProgramData)};
    // An empty root names no folder and would make the path comparisons meaningless.
    std::erase_if(roots, [](const std::wstring& root) { return root.empty(); });
    return roots;
}

bool MayRemoveParent(const std::wstring& folder, const std::vector<std::wstring>& roots) {
    bool inside = false;
    for (const auto& root : roots) {
        if (PathHelper::ArePathsEqual(folder, root) || PathHelper::IsPathUnderDirectory(root, folder)) {
            return false;
        }
        inside = inside || PathHelper::IsPathUnderDirectory(folder, root);
    }
    return inside;
}

}  // namespace

void DeleteDirectory(const std::wstring& path) {
    if (!Win32::DirectoryExists(path)) {
        return;
    }
    // failedTries 0, 1 and 2 pick the pauses 5, 20 and 60; at 3 the error is rethrown. The calling
    // thread can therefore be blocked for 85 seconds in pauses alone.
    for (std::size_t failedTries = 0;; ++failedTries) {
        // Repeated before each try, since a process may have started again during the pause.
        KillProcessesInDirectory(path);
        try {
            Win32::DeleteDirectoryTree(path);
        } catch (...) {
            if (failedTries == std::size(kRetryPauses)) {
                throw;
            }
            const std::uint32_t pause = kRetryPauses[failedTries];
            Logger::Warning(L"Directory deletion failed: " + CurrentMessage() + L". Retrying in " +
                            std::to_wstring(pause) + L" seconds...");
            Win32::Sleep(pause * 1000);
            continue;
        }
        CleanupEmptyParentDirectories(path);
        return;
    }
}

void KillProcessesInDirectory(const std::wstring& path) {
    const bool asAdministrator = System::PrivilegeDetector::IsRunningAsAdministrator();
    for (const auto& file : ProcessHelper::GetCandidateFiles(path)) {
        const std::wstring fileName = Win32::GetFileName(file);
        const std::wstring name = Win32::GetFileNameWithoutExtension(file);
        // Without administrator rights processes are matched by name without extension and by
        // folder; with them the full file name is used across all sessions.
        if (!asAdministrator) {
            ProcessHelper::KillProcessesUnderDirectory(name, path, 0, L"Could not access process");
            continue;
        }
        try {
            Logger::Info(L"Attempting aggressive process termination for " + Quoted(name) + L" across all user sessions");
            ProcessHelper::StopImageAcrossSessions(fileName, path);
        } catch (...) {
            // One program that cannot be stopped does not keep the others from being tried.
            Logger::Warning(L"Aggressive kill failed for " + Quoted(fileName) + L": " + CurrentMessage());
        }
    }
}

void CleanupEmptyParentDirectories(const std::wstring& path) {
    try {
        const std::vector<std::wstring> roots = ClimbRoots();
        std::wstring folder = Win32::GetDirectoryName(path);
        // The cheap tests come first, and listing needs an existing folder. The climb ends at the
        // first parent that is missing, not empty or not removable.
        while (!folder.empty() && Win32::DirectoryExists(folder) && Win32::ListDirectory(folder).empty() &&
               MayRemoveParent(folder, roots)) {
            Win32::DeleteEmptyDirectory(folder);
            folder = Win32::GetDirectoryName(folder);
        }
    } catch (...) {
        // The requested directory is already gone by now, so a failure here is only logged and
        // does not undo that success.
        Logger::Warning(L"Failed to clean up empty parent directories: " + CurrentMessage());
    }
}

}  // namespace Fenwix::Launcher::Packages::Helpers::DirectoryCleanupHelper
