#include "Launcher/Folders/PackageFolders.h"

#include <shlobj.h>

#include <cstddef>
#include <optional>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Folders/ManifestFile.h"
#include "Launcher/Folders/PackagePathResolver.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Models/PackageManifest.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Crypto.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Links.h"

namespace Fenwix::Launcher::Folders::PackageFolders {
namespace {

using Base::Text::Quoted;

struct TemporaryFolders {
    std::wstring root;
    std::wstring packages;
};

const TemporaryFolders& Temporary() {
    static const TemporaryFolders folders{Win32::GetTempDirectory(),
                                          Configuration::LauncherPaths::TempPackageDirectory()};
    return folders;
}

std::wstring FourDigits(int value) { return Win32::TwoDigits(value / 100) + Win32::TwoDigits(value % 100); }

std::wstring UtcStamp() {
    const SYSTEMTIME now = Win32::GetUtcNow();
    return FourDigits(now.wYear) + Win32::TwoDigits(now.wMonth) + Win32::TwoDigits(now.wDay) + L"-" +
           Win32::TwoDigits(now.wHour) + Win32::TwoDigits(now.wMinute) + Win32::TwoDigits(now.wSecond);
}

std::wstring RandomIdentifier() {
    std::byte bytes[16];
    Win32::FillRandomBytes(bytes);
    std::wstring identifier;
    for (const std::byte byte : bytes) {
        constexpr wchar_t kDigits[] = L"0123456789abcdef";
        identifier += kDigits[std::to_integer<unsigned>(byte) >> 4];
        identifier += kDigits[std::to_integer<unsigned>(byte) & 0xF];
    }
    return identifier;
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

[[noreturn]] void RefuseRegisteredFolder(const std::wstring& directory, std::wstring_view reason) {
    throw Base::SecurityError(L"The registered folder " + Quoted(directory) + L" is not deleted: it " +
                              std::wstring(reason));
}

std::optional<std::wstring> ManifestIdOf(const std::wstring& manifestPath) {
    try {
        const std::optional<Models::PackageManifest> manifest = ManifestFile::Read(manifestPath);
        return manifest ? manifest->PackageId : std::nullopt;
    } catch (...) {
        // An unreadable manifest tells nothing of whose the folder is.
        return std::nullopt;
    }
}

}  // namespace

const std::wstring& TemporaryRootDirectory() { return Temporary().root; }

const std::wstring& TempPackageDirectory() { return Temporary().packages; }

void RequireNoLinkInTemporaryFolder(const std::wstring& path) {
    Win32::RequireNoLinkBelow(TemporaryRootDirectory(), path);
}

void CreateTemporaryFolder(const std::wstring& folder) { Win32::HeldFolders(TemporaryRootDirectory()).Create(folder); }

std::wstring CycleLockPath() { return TempPackageDirectory() + L".lock"; }

std::wstring PackageTempDirectory(const std::wstring& packageId) {
    return PathHelper::JoinUnderDirectory(TempPackageDirectory(), packageId);
}

CacheEntryFolders CacheEntry(const std::wstring& packageId, const std::wstring& archiveBaseName) {
    const std::wstring packageFolder = Win32::JoinPath(TempPackageDirectory(), packageId);
    return {packageFolder, Win32::JoinPath(packageFolder, archiveBaseName),
            Win32::JoinPath(packageFolder, archiveBaseName + L".zip")};
}

std::wstring NewBackupDirectory(const std::wstring& packageId) {
    return PathHelper::JoinUnderDirectory(PackageTempDirectory(packageId), L"backup-" + RandomIdentifier());
}

std::wstring NewOrphanDirectory(const std::wstring& packageId) {
    return PathHelper::JoinUnderDirectory(PackageTempDirectory(packageId), L"orphaned-" + UtcStamp());
}

std::wstring StagingDirectoryOf(const std::wstring& extractionDirectory) {
    std::wstring folder = extractionDirectory;
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    return Win32::JoinPath(Win32::GetDirectoryName(folder), Win32::GetFileName(folder) + L"-registry");
}

std::wstring PayloadRecordRoot(Models::InstallationType installationType) {
    return installationType == Models::InstallationType::Virtualized
               ? Configuration::LauncherPaths::RegistryFileSharedDirectory()
               : Configuration::LauncherPaths::RegistryFilePerUserDirectory();
}

std::wstring PayloadRecordDirectory(const std::wstring& packageId, const std::wstring& version,
                                    Models::InstallationType installationType) {
    return Win32::JoinPath(Win32::JoinPath(Win32::JoinPath(PayloadRecordRoot(installationType), packageId), version),
                           L"Registry");
}

std::vector<std::wstring> KnownRoots() {
    std::vector<std::wstring> roots = {
        PackagePathResolver::GetPackageRoot(InstallationTypeDetector::GetCurrentInstallationType()),
        Win32::GetKnownFolderPath(FOLDERID_LocalAppData), Win32::GetTempDirectory(),
        Win32::GetKnownFolderPath(FOLDERID_ProgramData)};
    std::erase_if(roots, [](const std::wstring& root) { return root.empty(); });
    return roots;
}

std::wstring RootAbove(const std::wstring& path, const std::vector<std::wstring>& roots) {
    std::wstring found;
    for (const auto& root : roots) {
        if (PathHelper::IsPathUnderDirectory(path, root) && root.size() > found.size()) {
            found = root;
        }
    }
    return found.empty() ? DriveOrShareRoot(path) : found;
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
    const std::optional<std::wstring> manifestId = ManifestIdOf(manifestPath);
    if (!manifestId) {
        RefuseRegisteredFolder(directory, L"holds no readable manifest of " + Quoted(packageId));
    }
    if (!Base::Text::EqualsIgnoreCase(*manifestId, packageId)) {
        RefuseRegisteredFolder(directory,
                               L"holds the manifest of " + Quoted(*manifestId) + L", not of " + Quoted(packageId));
    }
}

}  // namespace Fenwix::Launcher::Folders::PackageFolders
