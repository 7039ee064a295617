#include "Launcher/Processes/DirectoryCleanupHelper.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Folders/PackageFolders.h"
#include "Launcher/Folders/PackagePathResolver.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Processes/ProcessHelper.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Links.h"

namespace Fenwix::Launcher::Processes::DirectoryCleanupHelper {
namespace {

namespace Logger = Logging::Logger;
namespace PackageFolders = Folders::PackageFolders;
using Base::ExceptionExtensions::CurrentMessage;
using Base::Text::Quoted;

// Seconds to wait after the failed tries 1 to 3; the fourth failure reaches the caller.
constexpr std::uint32_t kRetryPauses[] = {5, 20, 60};

bool MayRemoveParent(const std::wstring& folder, const std::vector<std::wstring>& roots) {
    bool inside = false;
    for (const auto& root : roots) {
        if (Folders::PathHelper::ArePathsEqual(folder, root) ||
            Folders::PathHelper::IsPathUnderDirectory(root, folder)) {
            return false;
        }
        inside = inside || Folders::PathHelper::IsPathUnderDirectory(folder, root);
    }
    return inside;
}

}  // namespace

void DeleteDirectory(const std::wstring& path) {
    if (!Win32::DirectoryExists(path)) {
        return;
    }
    for (std::size_t failedTries = 0;; ++failedTries) {
        PackageFolders::RequireNoLinkOnTheWay(path);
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
    for (const auto& file : Processes::ProcessHelper::GetCandidateFiles(path)) {
        const std::wstring fileName = Win32::GetFileName(file);
        const std::wstring name = Win32::GetFileNameWithoutExtension(file);
        if (!asAdministrator) {
            Processes::ProcessHelper::KillProcessesUnderDirectory(name, path, 0, L"Could not access process");
            continue;
        }
        try {
            Logger::Info(L"Attempting aggressive process termination for " + Quoted(name) +
                         L" across all user sessions");
            Processes::ProcessHelper::StopImageAcrossSessions(fileName, path);
        } catch (...) {
            Logger::Warning(L"Aggressive kill failed for " + Quoted(fileName) + L": " + CurrentMessage());
        }
    }
}

void CleanupEmptyParentDirectories(const std::wstring& path) {
    try {
        const std::vector<std::wstring> roots = PackageFolders::KnownRoots();
        std::wstring folder = Win32::GetDirectoryName(path);
        if (Win32::FindLinkBelow(PackageFolders::RootAbove(folder, roots), folder)) {
            return;
        }
        while (!folder.empty() && Win32::DirectoryExists(folder) && Win32::ListDirectory(folder).empty() &&
               MayRemoveParent(folder, roots)) {
            Win32::DeleteEmptyDirectory(folder);
            folder = Win32::GetDirectoryName(folder);
        }
    } catch (...) {
        Logger::Warning(L"Failed to clean up empty parent directories: " + CurrentMessage());
    }
}

}  // namespace Fenwix::Launcher::Processes::DirectoryCleanupHelper
