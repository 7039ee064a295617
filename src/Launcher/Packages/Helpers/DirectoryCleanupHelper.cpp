#include "Launcher/Packages/Helpers/DirectoryCleanupHelper.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Packages/Helpers/InstallationTypeDetector.h"
#include "Launcher/Packages/Helpers/ManifestFile.h"
#include "Launcher/Packages/Helpers/PackagePathResolver.h"
#include "Launcher/Packages/Helpers/PathHelper.h"
#include "Launcher/Packages/Helpers/ProcessHelper.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Links.h"

namespace Fenwix::Launcher::Packages::Helpers::DirectoryCleanupHelper {
namespace {

namespace Logger = Logging::Logger;
using Base::ExceptionExtensions::CurrentMessage;
using Base::Text::Quoted;

// Seconds to wait after the failed tries 1 to 3; the fourth failure reaches the caller.
constexpr std::uint32_t kRetryPauses[] = {5, 20, 60};

// The known folders the launcher deletes in: where packages, their download cache, their undo records
// and the logs live. The parent climb stays below them, and a link between one and what is deleted
// is refused.
std::vector<std::wstring> KnownRoots() {
    std::vector<std::wstring> roots = {
        PackagePathResolver::GetPackageRoot(InstallationTypeDetector::GetCurrentInstallationType()),
        Win32::GetKnownFolderPath(FOLDERID_LocalAppData), Win32::GetTempDirectory(),
        Win32::GetKnownFolderPath(FOLDERID_ProgramData)};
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

[[noreturn]] void RefuseRegisteredFolder(const std::wstring& directory, std::wstring_view reason) {
    throw Base::SecurityError(L"The registered folder " + Quoted(directory) + L" is not deleted: it " +
                              std::wstring(reason));
}

// "C:\" of a path on a drive, "\\server\share" of one on a share.
std::wstring DriveOrShareRoot(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
        return path.substr(0, 3);
    }
    if (path.starts_with(L"\\\\") && !path.starts_with(L"\\\\?\\") && !path.starts_with(L"\\\\.\\")) {
        const std::size_t server = path.find(L'\\', 2);
        const std::size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
        if (server != std::wstring::npos && share != server + 1) {
            return path.substr(0, share);
        }
    }
    throw Base::ArgumentError(L"'" + path + L"' is not a full path on a drive or a share");
}

// The innermost known folder above path; else the root of its drive or share, so that every folder
// on the way is examined.
std::wstring RootAbove(const std::wstring& path, const std::vector<std::wstring>& roots) {
    std::wstring found;
    for (const auto& root : roots) {
        if (PathHelper::IsPathUnderDirectory(path, root) && root.size() > found.size()) {
            found = root;
        }
    }
    return found.empty() ? DriveOrShareRoot(path) : found;
}

}  // namespace

void DeleteDirectory(const std::wstring& path) {
    if (!Win32::DirectoryExists(path)) {
        return;
    }
    for (std::size_t failedTries = 0;; ++failedTries) {
        RequireNoLinkOnTheWay(path);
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
        if (!asAdministrator) {
            ProcessHelper::KillProcessesUnderDirectory(name, path, 0, L"Could not access process");
            continue;
        }
        try {
            Logger::Info(L"Attempting aggressive process termination for " + Quoted(name) +
                         L" across all user sessions");
            ProcessHelper::StopImageAcrossSessions(fileName, path);
        } catch (...) {
            Logger::Warning(L"Aggressive kill failed for " + Quoted(fileName) + L": " + CurrentMessage());
        }
    }
}

void RequireNoLinkOnTheWay(const std::wstring& path) { Win32::RequireNoLinkBelow(RootAbove(path, KnownRoots()), path); }

void RequirePackageDirectory(const std::wstring& directory, const std::wstring& packageId) {
    const std::wstring root =
        PackagePathResolver::GetPackageRoot(InstallationTypeDetector::GetCurrentInstallationType());
    if (!PathHelper::IsPathUnderDirectory(directory, root)) {
        RefuseRegisteredFolder(directory, L"does not lie below the package root " + Quoted(root));
    }
    RequireNoLinkOnTheWay(directory);
    const std::wstring manifestPath = Win32::JoinPath(directory, Models::ManifestFileName);
    if (!Win32::FileExists(manifestPath)) {
        if (!Win32::ListDirectory(directory).empty()) {
            RefuseRegisteredFolder(directory, L"holds no package manifest and is not empty");
        }
        return;
    }
    std::optional<std::wstring> manifestId;
    try {
        const std::optional<Models::PackageManifest> manifest = ManifestFile::Read(manifestPath);
        manifestId = manifest ? manifest->PackageId : std::nullopt;
    } catch (...) {
        // An unreadable manifest tells nothing of whose the folder is.
    }
    if (!manifestId) {
        RefuseRegisteredFolder(directory, L"holds no readable manifest of " + Quoted(packageId));
    }
    if (!Base::Text::EqualsIgnoreCase(*manifestId, packageId)) {
        RefuseRegisteredFolder(directory,
                               L"holds the manifest of " + Quoted(*manifestId) + L", not of " + Quoted(packageId));
    }
}

void CleanupEmptyParentDirectories(const std::wstring& path) {
    try {
        const std::vector<std::wstring> roots = KnownRoots();
        std::wstring folder = Win32::GetDirectoryName(path);
        if (Win32::FindLinkBelow(RootAbove(folder, roots), folder)) {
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

}  // namespace Fenwix::Launcher::Packages::Helpers::DirectoryCleanupHelper
