#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Launcher/Models/DownloadedPackage.h"
#include "Launcher/Models/PackageDownloadInfo.h"
#include "Launcher/Models/PackageManifest.h"
#include "Launcher/Models/RequiredPackage.h"
#include "Launcher/Reports/OperationIssues.h"

// The download stage: a required package in, a downloaded and verified package out. Each archive has
// its entry in the download cache below the temporary packages folder; an entry that still verifies is
// used again, every other one is downloaded, extracted and verified afresh.
namespace Fenwix::Launcher::Download::DownloadCache {

// Fetches the download information, tries the slim archive (when offered) and then the full one,
// reusing a cache entry that still verifies. None after recording why; never throws.
[[nodiscard]] std::optional<Models::DownloadedPackage> DownloadAndVerifyPackage(
    const Models::RequiredPackage& required, const std::optional<std::wstring>& currentVersion,
    const std::shared_ptr<Reports::OperationIssues>& issues);
// One archive: reuse of its cache entry, or download, extraction and verification. Never throws.
[[nodiscard]] std::optional<Models::DownloadedPackage> TryDownloadAndVerifyPackage(
    const Models::RequiredPackage& required, const Models::PackageDownloadInfo& downloadInfo,
    const std::wstring& baseUri, bool slim, const std::shared_ptr<Reports::OperationIssues>& issues);
// The folder's manifest, read only after its file matched the expected hash, checked against the
// expected package id and the safety rules. Never throws.
[[nodiscard]] std::optional<Models::PackageManifest> LoadAndVerifyManifest(const std::wstring& folder,
                                                                           const std::wstring& expectedHash,
                                                                           const std::wstring& expectedPackageId);
// Completes a slim extraction with the files it lacks from the current installation. Never throws.
[[nodiscard]] bool CopyExistingFilesForSlimUpdate(const std::wstring& extractionFolder,
                                                  const Models::PackageManifest& manifest,
                                                  const std::wstring& packageId);

// The archive's file name (after the last "/" or "\") without its extension.
[[nodiscard]] std::wstring GetArchiveBaseName(std::wstring_view relativePath);
// Bytes as mebibytes with one decimal and a full stop: 1572864 gives "1.5".
[[nodiscard]] std::wstring FormatMegabytes(std::uint64_t bytes);

}  // namespace Fenwix::Launcher::Download::DownloadCache
