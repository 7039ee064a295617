#include "Launcher/Download/DownloadCache.h"

#include <windows.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <mutex>
#include <set>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/ParallelWork.h"
#include "Launcher/Base/Seam.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Download/HashVerifier.h"
#include "Launcher/Download/ZipArchive.h"
#include "Launcher/Folders/ManifestFile.h"
#include "Launcher/Folders/PackageFolders.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Logging/OperationLog.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Service/PackageApiClient.h"
#include "Launcher/Service/PackageDownloader.h"
#include "Launcher/Service/ServiceClient.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Links.h"

namespace Fenwix::Launcher::Download::DownloadCache {
namespace {

using Base::ExceptionExtensions::CurrentFullMessage;
using Base::ExceptionExtensions::CurrentMessage;
using Base::Text::HasText;
using Folders::PackageFolders::CreateTemporaryFolder;
using Folders::PackageFolders::RequireNoLinkInTemporaryFolder;
using Folders::PackageFolders::TemporaryRootDirectory;
using Logging::OperationLog::PrintLine;
using Logging::OperationLog::RecordIssueAndLog;
using Models::DownloadedPackage;
using Models::InstalledPackage;
using Models::ManifestFileName;
using Models::PackageDownloadInfo;
using Models::PackageManifest;
using Models::RequiredPackage;
using Reports::OperationIssues;
using Reports::TelemetryLevel;
using CacheEntry = Folders::PackageFolders::CacheEntryFolders;
namespace Logger = Logging::Logger;
namespace RegistrySettings = Launcher::Registry::RegistrySettings;

// The service's package id and archive names become folder names of the cache: each must be one name
// that Windows keeps as it is, so that nothing lands outside the cache or in another package's entry.
void RequireCacheName(std::wstring_view name, std::wstring_view what) {
    if (const auto problem = Folders::PathHelper::FindNameProblem(name)) {
        throw Base::SecurityError(std::wstring(what) + L" '" + std::wstring(name) + L"' " + *problem +
                                  L", so it cannot name a folder of the download cache");
    }
}

// A file where the cache needs a folder would otherwise only show as a path not found.
void RequireNoFileInTheWay(const std::wstring& folder) {
    for (std::wstring part = folder; part.size() > TemporaryRootDirectory().size();
         part = Win32::GetDirectoryName(part)) {
        if (Win32::FileExists(part)) {
            throw Base::IoError(L"'" + part + L"' is a file where the download cache needs a folder");
        }
    }
}

std::wstring ChooseBaseAddress(const PackageDownloadInfo& info) {
    if (const std::optional<std::wstring> setting = RegistrySettings::DownloadBaseUri(); HasText(setting)) {
        return *setting;
    }
    if (!info.DownloadBaseUri.has_value()) {
        throw Base::InvalidOperationError(L"The download information names no download base address");
    }
    return *info.DownloadBaseUri;
}

CacheEntry DescribeCacheEntry(const RequiredPackage& required, const std::optional<std::wstring>& relativePath) {
    if (!relativePath.has_value()) {
        throw Base::InvalidOperationError(L"The download information names no archive");
    }
    const std::wstring archiveBase = GetArchiveBaseName(*relativePath);
    RequireCacheName(required.Id, L"Package id");
    RequireCacheName(archiveBase, L"Archive name");
    return Folders::PackageFolders::CacheEntry(required.Id, archiveBase);
}

DownloadedPackage MakeDownloadedPackage(const RequiredPackage& required, const std::wstring& extractionDirectory,
                                        PackageManifest manifest, const PackageDownloadInfo& info,
                                        const std::shared_ptr<OperationIssues>& issues) {
    return {required.Id,
            required.Version,
            extractionDirectory,
            std::make_shared<const PackageManifest>(std::move(manifest)),
            Base::Text::TextOf(info.PackageManifestHash),
            issues};
}

// Why one archive's try failed: a failed slim try is a warning (the full archive comes next), a failed
// full try an error.
void RecordTryFailure(OperationIssues& issues, const RequiredPackage& required, bool slim, const std::wstring& reason) {
    if (slim) {
        RecordIssueAndLog(issues, L"slim-download-failed",
                          L"Slim package not available, downloading full package. " + reason,
                          Models::PackageText(required), TelemetryLevel::Warning);
    } else {
        RecordIssueAndLog(issues, L"full-download-failed", L"Full package download failed. " + reason,
                          Models::PackageText(required), TelemetryLevel::Error);
    }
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

// An entry that is a link, lies behind one or holds one is never used: writing into it or installing
// from it would reach what the link points to.
bool IsFreeOfLinks(const std::wstring& folder, const std::optional<std::wstring>& link) {
    if (link) {
        Logger::Warning(L"Cache entry '" + folder + L"' is not used: '" + *link + L"' is a link");
    }
    return !link;
}

// Each listed file is checked, through the handle that hashes it, to lie where its name says below the
// folder's place.
Download::HashVerifier::OpenedFileCheck LeadsWhereItSays(const std::wstring& folder, const std::wstring& folderFinal,
                                                         std::mutex& mutex, std::optional<std::wstring>& firstLink) {
    return [&folder, &folderFinal, &mutex, &firstLink](HANDLE file, const std::wstring& path) {
        const std::wstring relative = Folders::PathHelper::ResolveRelativePath(
            std::wstring_view(path).substr(std::min(path.size(), folder.size())));
        const std::optional<std::wstring> final = Win32::GetFinalPath(file);
        if (!final || !Base::Text::EqualsIgnoreCase(*final, Win32::JoinPath(folderFinal, relative))) {
            {
                const std::lock_guard lock(mutex);
                firstLink = firstLink ? firstLink : path;
            }
            throw Base::SecurityError(L"'" + path + L"' is a link or is reached through one");
        }
    };
}

// One look for links over the whole entry, after every write to it: the files the manifest lists are
// checked through the handles that hash them, the folders and every other file by a walk beside the
// hashing that holds each folder it meets, so that none can turn into a link until the hashing is done.
// Gives the first link found; verified tells whether every file has its hash.
std::optional<std::wstring> VerifyFilesAndFindLink(const std::wstring& folder, const PackageManifest& manifest,
                                                   bool& verified) {
    const std::optional<std::wstring> folderFinal = Win32::GetFinalPath(folder);
    if (!folderFinal || !manifest.Files.has_value()) {
        return folder;
    }
    std::set<std::wstring, Base::Text::LessIgnoreCase> listed;
    for (const auto& file : *manifest.Files) {
        if (file.has_value() && file->Name.has_value()) {
            listed.insert(Win32::JoinPath(folder, Folders::PathHelper::ResolveRelativePath(*file->Name)));
        }
    }
    Win32::HeldFolders held(TemporaryRootDirectory());
    std::future<std::optional<std::wstring>> walk = std::async(std::launch::async, [&] {
        return held.FindLinkInside(folder, [&listed](const std::wstring& path) { return listed.contains(path); });
    });
    std::mutex mutex;
    std::optional<std::wstring> fileLink;
    verified = Download::HashVerifier::VerifyAllFiles(folder, manifest, true,
                                                      LeadsWhereItSays(folder, *folderFinal, mutex, fileLink));
    std::optional<std::wstring> link = walk.get();
    return link ? link : fileLink;
}

std::optional<PackageManifest> VerifyExtraction(const RequiredPackage& required, const PackageDownloadInfo& info,
                                                const std::wstring& folder, bool slim, OperationIssues& issues,
                                                const VerificationIssueTexts& texts) {
    const std::wstring packageId = required.Id;
    const std::wstring context = Models::PackageText(required);
    const auto filesFailed = [&] {
        RecordIssueAndLog(issues, texts.FilesType, texts.FilesMessage, context, TelemetryLevel::Warning);
        return std::nullopt;
    };
    // The way into the entry first, a few folders: the manifest is read and the slim files are
    // written only where the path says.
    if (!IsFreeOfLinks(folder, Win32::FindLinkBelow(TemporaryRootDirectory(), folder))) {
        return filesFailed();
    }
    std::optional<PackageManifest> manifest =
        LoadAndVerifyManifest(folder, Base::Text::TextOf(info.PackageManifestHash), packageId);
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
    bool verified = false;
    if (!IsFreeOfLinks(folder, VerifyFilesAndFindLink(folder, *manifest, verified)) || !verified) {
        return filesFailed();
    }
    return manifest;
}

std::optional<DownloadedPackage> ReuseCacheEntry(const RequiredPackage& required, const PackageDownloadInfo& info,
                                                 const CacheEntry& entry, bool slim,
                                                 const std::shared_ptr<OperationIssues>& issues) {
    if (!Win32::DirectoryExists(entry.ExtractionDirectory)) {
        return std::nullopt;
    }
    std::optional<PackageManifest> manifest =
        VerifyExtraction(required, info, entry.ExtractionDirectory, slim, *issues, CachedEntryIssues);
    if (!manifest.has_value()) {
        return std::nullopt;
    }
    Logger::Info(L"Using cached package " + Models::PackageText(required));
    return MakeDownloadedPackage(required, entry.ExtractionDirectory, std::move(*manifest), info, issues);
}

std::uint64_t FileLength(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<DownloadedPackage> DownloadExtractAndVerify(const RequiredPackage& required,
                                                          const PackageDownloadInfo& info, const CacheEntry& entry,
                                                          const std::wstring& url, bool slim,
                                                          const std::shared_ptr<OperationIssues>& issues) {
    const std::wstring text = Models::PackageText(required);
    try {
        Service::PackageDownloader::DownloadPackageAsync(url, entry.ArchiveFile);
        Download::ZipArchive::ExtractToDirectory(entry.ArchiveFile, entry.ExtractionDirectory);
        std::optional<PackageManifest> manifest =
            VerifyExtraction(required, info, entry.ExtractionDirectory, slim, *issues, DownloadIssues);
        if (!manifest.has_value()) {
            return std::nullopt;
        }
        const std::wstring size = FormatMegabytes(FileLength(entry.ArchiveFile));
        PrintLine(L"Downloaded " + text + L" (" + size + L" MB)");
        Logger::Info(L"Package " + text + L" downloaded and verified (" + size + (slim ? L" MB slim)" : L" MB full)"));
        Win32::DeleteIfPresent(entry.ArchiveFile);
        return MakeDownloadedPackage(required, entry.ExtractionDirectory, std::move(*manifest), info, issues);
    } catch (...) {
        RecordTryFailure(*issues, required, slim, CurrentFullMessage() + L" (" + url + L")");
        return std::nullopt;
    }
}

struct FileCopy {
    std::wstring Source;
    std::wstring Target;
};

// Copying many small files is mostly waiting for the system, so a few go at once. Nothing is there to
// replace: refusing an existing target keeps a link put in meanwhile from being written through.
void CopyFilesThatExist(const std::vector<FileCopy>& copies) {
    constexpr unsigned kMaxCopyingThreads = 4;
    Base::ParallelWork::RunAll(copies.size(), kMaxCopyingThreads, [&](std::size_t index) {
        if (Win32::FileExists(copies[index].Source)) {
            Win32::CopyFileOrThrow(copies[index].Source, copies[index].Target, false);
        }
    });
}

// Nothing of a failed try stays: neither its extraction nor its archive, which no later try would use.
// The try has recorded why it failed, so a clean-up that fails too is only logged.
void DiscardTry(const CacheEntry& entry) {
    for (const std::wstring* path : {&entry.ExtractionDirectory, &entry.ArchiveFile}) {
        try {
            Win32::DeleteIfPresent(*path);
        } catch (...) {
            Logger::Warning(L"Failed to remove '" + *path + L"' from the download cache: " + CurrentMessage());
        }
    }
}

}  // namespace

std::optional<DownloadedPackage> DownloadAndVerifyPackage(const RequiredPackage& required,
                                                          const std::optional<std::wstring>& currentVersion,
                                                          const std::shared_ptr<OperationIssues>& issues) {
    try {
        const PackageDownloadInfo info = Service::GetPackageDownloadInfo(required.Id, required.Version, currentVersion);
        RequireCacheName(required.Id, L"Package id");
        const std::wstring baseUri = ChooseBaseAddress(info);
        if (!info.Slim.has_value() && !info.Full.has_value()) {
            throw Base::InvalidOperationError(L"The download information names no archive");
        }
        if (info.Slim.has_value()) {
            if (auto downloaded = TryDownloadAndVerifyPackage(required, info, baseUri, true, issues)) {
                return downloaded;
            }
        }
        if (!info.Full.has_value()) {
            // Only a slim archive was offered; its try has recorded why it failed.
            return std::nullopt;
        }
        return TryDownloadAndVerifyPackage(required, info, baseUri, false, issues);
    } catch (...) {
        RecordIssueAndLog(*issues, L"download-exception", CurrentMessage(), Models::PackageText(required),
                          TelemetryLevel::Error);
        return std::nullopt;
    }
}

std::optional<DownloadedPackage> TryDownloadAndVerifyPackage(const RequiredPackage& required,
                                                             const PackageDownloadInfo& downloadInfo,
                                                             const std::wstring& baseUri, bool slim,
                                                             const std::shared_ptr<OperationIssues>& issues) {
    const std::optional<std::wstring>& relativePath = slim ? downloadInfo.Slim : downloadInfo.Full;
    const std::wstring url = Service::BuildArchiveUrl(baseUri, Base::Text::TextOf(relativePath));
    try {
        const CacheEntry entry = DescribeCacheEntry(required, relativePath);
        RequireNoLinkInTemporaryFolder(entry.PackageFolder);
        if (auto cached = ReuseCacheEntry(required, downloadInfo, entry, slim, issues)) {
            return cached;
        }
        Win32::DeleteIfPresent(entry.ExtractionDirectory);
        const std::wstring text = Models::PackageText(required);
        PrintLine(L"Downloading " + text + L"...");
        Logger::Info(L"Downloading " + text + (slim ? L" (slim) from " : L" (full) from ") + url);
        RequireNoFileInTheWay(entry.PackageFolder);
        CreateTemporaryFolder(entry.PackageFolder);
        Win32::DeleteIfPresent(entry.ArchiveFile);
        std::optional<DownloadedPackage> result =
            DownloadExtractAndVerify(required, downloadInfo, entry, url, slim, issues);
        if (!result.has_value()) {
            DiscardTry(entry);
        }
        return result;
    } catch (...) {
        RecordTryFailure(*issues, required, slim, CurrentFullMessage() + L" (" + url + L")");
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
        if (!Download::HashVerifier::VerifyFileHash(manifestPath, expectedHash)) {
            return std::nullopt;
        }
        std::optional<PackageManifest> manifest = Folders::ManifestFile::Read(manifestPath);
        if (!manifest.has_value()) {
            return std::nullopt;
        }
        const std::wstring manifestId = Base::Text::TextOf(manifest->PackageId);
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
        const std::optional<InstalledPackage> installation = RegistrySettings::FindInstalledPackage(packageId);
        if (!installation.has_value() || !installation->InstallDirectory.has_value() ||
            !Win32::DirectoryExists(*installation->InstallDirectory)) {
            return false;
        }
        if (!manifest.Files.has_value()) {
            throw Base::InvalidOperationError(L"The manifest lists no files");
        }
        // Held until every copy is made, so that no folder of the entry turns into a link meanwhile.
        Win32::HeldFolders folders(TemporaryRootDirectory());
        std::vector<FileCopy> copies;
        // A name listed twice is copied once.
        std::set<std::wstring, Base::Text::LessIgnoreCase> planned;
        for (const auto& file : *manifest.Files) {
            if (!file.has_value() || !file->Name.has_value()) {
                throw Base::InvalidOperationError(L"The manifest holds a file entry without a name");
            }
            // The manifest's rules already refuse names that leave their folder; a name that still
            // would is refused here rather than read or written outside. Only a file counts as there: a
            // folder in its place makes the copy fail.
            std::wstring target = Folders::PathHelper::JoinUnderDirectory(extractionFolder, *file->Name);
            if (!Win32::FileExists(target) && planned.insert(target).second) {
                folders.Create(Win32::GetDirectoryName(target));
                copies.push_back({Folders::PathHelper::JoinUnderDirectory(*installation->InstallDirectory, *file->Name),
                                  std::move(target)});
            }
        }
        CopyFilesThatExist(copies);
        return true;
    } catch (...) {
        Logger::Warning(L"Failed to copy existing files for slim update: " + CurrentMessage());
        return false;
    }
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

}  // namespace Fenwix::Launcher::Download::DownloadCache
