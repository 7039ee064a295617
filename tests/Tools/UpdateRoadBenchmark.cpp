// The road of one package into place, step by step with the launcher's own modules: the download, the
// extraction, the verification of the manifest and of every file's hash, and the install as a new
// package takes it (the folder moved into place, then every file verified again). Used by
// scripts/bench-update; not a test.
//
// UpdateRoadBenchmark.exe <https url of the archive> <work folder> <package id> <manifest hash>
//
// Prints "download_seconds=<s> extract_seconds=<s> hash_seconds=<s> install_seconds=<s> archive_bytes=<n>
// files=<n> file_bytes=<n>". The work folder is emptied first and left holding the installed folder.

#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Download/HashVerifier.h"
#include "Launcher/Download/ZipArchive.h"
#include "Launcher/Install/SmartUpdateAnalyzer.h"
#include "Launcher/Service/PackageDownloader.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace {

using Fenwix::Launcher::Benchmarks::FileSize;
using Fenwix::Launcher::Benchmarks::Seconds;

namespace Launcher = Fenwix::Launcher;
namespace Win32 = Fenwix::Launcher::Win32;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fwprintf(stderr, L"usage: UpdateRoadBenchmark <archive url> <work folder> <package id> <manifest hash>\n");
        return 2;
    }
    const std::wstring work = argv[2];
    const std::wstring archive = Win32::JoinPath(work, L"package.zip");
    const std::wstring extraction = Win32::JoinPath(work, L"extraction");
    const std::wstring installed = Win32::JoinPath(work, L"package");
    try {
        if (Win32::DirectoryExists(work)) {
            Win32::DeleteDirectoryTree(work);
        }
        const double start = Seconds();
        (void)Launcher::Service::PackageDownloader::DownloadPackageAsync(argv[1], archive);
        const double downloaded = Seconds();
        Launcher::Download::ZipArchive::ExtractToDirectory(archive, extraction);
        const double extracted = Seconds();
        const auto manifest = Launcher::Cycle::PackageUpdater::LoadAndVerifyManifest(extraction, argv[4], argv[3]);
        if (!manifest || !Launcher::Download::HashVerifier::VerifyAllFiles(extraction, *manifest, true)) {
            std::fwprintf(stderr, L"verification failed\n");
            return 1;
        }
        const double verified = Seconds();
        Win32::MoveDirectoryOrThrow(extraction, installed);
        std::vector<std::wstring> errors;
        if (!Launcher::Install::SmartUpdateAnalyzer::VerifyInstallation(installed, *manifest, errors)) {
            std::fwprintf(stderr, L"verification of the installed folder failed\n");
            return 1;
        }
        const double done = Seconds();
        std::uint64_t fileBytes = 0;
        for (const auto& file : *manifest->Files) {
            fileBytes += FileSize(Win32::JoinPath(installed, *file->Name));
        }
        std::printf(
            "download_seconds=%.3f extract_seconds=%.3f hash_seconds=%.3f install_seconds=%.3f "
            "archive_bytes=%llu files=%zu file_bytes=%llu\n",
            downloaded - start, extracted - downloaded, verified - extracted, done - verified,
            static_cast<unsigned long long>(FileSize(archive)), manifest->Files->size(),
            static_cast<unsigned long long>(fileBytes));
    } catch (const std::exception& error) {
        std::fwprintf(stderr, L"the road failed: %ls\n",
                      Fenwix::Launcher::Base::ExceptionExtensions::GetFullMessage(error, 10).c_str());
        return 1;
    }
    return 0;
}
