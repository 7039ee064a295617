// Where the time of an installation goes: replays, with the launcher's own functions and in the order
// the update cycle and the installer run them, a fresh install of Bench.App 2.0 from its full archive
// and an in-place update from 1.0 with its slim archive, and prints the seconds of each kind of work
// (download, extraction, hashing, copying, clean-up). Used by scripts/bench-install; not a test.
//
// InstallPhaseBenchmark.exe <download base address> <work folder>

#include <windows.h>

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/ParallelWork.h"
#include "Launcher/Download/HashVerifier.h"
#include "Launcher/Download/ZipArchive.h"
#include "Launcher/Folders/ManifestFile.h"
#include "Launcher/Install/SmartUpdateAnalyzer.h"
#include "Launcher/Service/PackageDownloader.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace {

namespace Launcher = Fenwix::Launcher;
namespace Analyzer = Fenwix::Launcher::Install::SmartUpdateAnalyzer;
using Fenwix::Launcher::Models::PackageManifest;
using Launcher::Win32::JoinPath;

// Print writes its columns in this order and looks up each sum by this exact text. Time booked
// under any other spelling would stay in the map, neither printed nor counted in the total.
const char* const kKinds[] = {"download", "extraction", "hashing", "copying", "clean-up"};

// Seconds spent per kind of work.
class Phases {
public:
    // The step's own time is printed as well, so that a kind's total can be told apart.
    template <class Work>
    void Time(const char* kind, const char* step, Work&& work) {
        LARGE_INTEGER start{};
        LARGE_INTEGER end{};
        LARGE_INTEGER frequency{};
        ::QueryPerformanceFrequency(&frequency);
        ::QueryPerformanceCounter(&start);
        work();
        ::QueryPerformanceCounter(&end);
        const double seconds =
            static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
        seconds_[kind] += seconds;
        steps_.emplace_back(std::string(kind) + " (" + step + ")", seconds);
    }
    void Print(const char* path) const {
        double total = 0;
        std::printf("%s:", path);
        for (const char* kind : kKinds) {
            const auto found = seconds_.find(kind);
            const double seconds = found == seconds_.end() ? 0.0 : found->second;
            total += seconds;
            std::printf(" %s %.2f s,", kind, seconds);
        }
        std::printf(" together %.2f s\n", total);
        for (const auto& [step, seconds] : steps_) {
            std::printf("  %s %.2f s\n", step.c_str(), seconds);
        }
    }

private:
    std::map<std::string, double> seconds_;
    std::vector<std::pair<std::string, double>> steps_;
};

PackageManifest ReadManifest(const std::wstring& folder) {
    return *Fenwix::Launcher::Folders::ManifestFile::Read(JoinPath(folder, L"package-manifest.json"));
}

// Turns a step's false result into an exception that wmain reports with exit code 1. As the
// figures are printed last, an install with a failed step prints none.
void Require(bool condition, const char* what) {
    if (!condition) {
        throw std::runtime_error(what);
    }
}

// Leaves the folder existing and empty, whatever was there before. Everything in it is deleted, so
// the work folder must hold nothing worth keeping.
void Reset(const std::wstring& folder) {
    if (Launcher::Win32::DirectoryExists(folder)) {
        Launcher::Win32::DeleteDirectoryTree(folder);
    }
    Launcher::Win32::CreateDirectories(folder);
}

void FreshInstall(const std::wstring& base, const std::wstring& work) {
    Phases phases;
    const std::wstring archive = JoinPath(work, L"full.zip");
    const std::wstring extraction = JoinPath(work, L"extraction");
    const std::wstring installation = JoinPath(work, L"installed");
    phases.Time("download", "full archive", [&] {
        Fenwix::Launcher::Service::PackageDownloader::DownloadPackageAsync(base + L"/pkg/bench.app-2.0.zip", archive);
    });
    phases.Time("extraction", "full archive",
                [&] { Fenwix::Launcher::Download::ZipArchive::ExtractToDirectory(archive, extraction); });
    const PackageManifest manifest = ReadManifest(extraction);
    phases.Time("hashing", "cache verification", [&] {
        Require(Fenwix::Launcher::Download::HashVerifier::VerifyAllFiles(extraction, manifest, true), "download");
    });
    phases.Time("copying", "move", [&] { Launcher::Win32::MoveDirectoryOrThrow(extraction, installation); });
    std::vector<std::wstring> errors;
    phases.Time("hashing", "installation verification",
                [&] { Require(Analyzer::VerifyInstallation(installation, manifest, errors), "install"); });
    phases.Time("clean-up", "archive", [&] { Launcher::Win32::DeleteFileOrThrow(archive); });
    phases.Print("fresh install");
}

void InPlaceUpdate(const std::wstring& base, const std::wstring& work) {
    const std::wstring installation = JoinPath(work, L"installed");
    Fenwix::Launcher::Service::PackageDownloader::DownloadPackageAsync(base + L"/pkg/bench.app-1.0.zip",
                                                                       JoinPath(work, L"old.zip"));
    Fenwix::Launcher::Download::ZipArchive::ExtractToDirectory(JoinPath(work, L"old.zip"), installation);

    Phases phases;
    const std::wstring archive = JoinPath(work, L"slim.zip");
    const std::wstring extraction = JoinPath(work, L"extraction");
    const std::wstring backup = JoinPath(work, L"backup");
    phases.Time("download", "slim archive", [&] {
        Fenwix::Launcher::Service::PackageDownloader::DownloadPackageAsync(base + L"/pkg/bench.app-2.0-slim.zip",
                                                                           archive);
    });
    phases.Time("extraction", "slim archive",
                [&] { Fenwix::Launcher::Download::ZipArchive::ExtractToDirectory(archive, extraction); });
    const PackageManifest manifest = ReadManifest(extraction);
    phases.Time("copying", "slim completion", [&] {
        // As the launcher completes a slim extraction: folders first, then the files four at once.
        std::vector<std::wstring> names;
        for (const auto& file : *manifest.Files) {
            const std::wstring target = JoinPath(extraction, *file->Name);
            if (!Launcher::Win32::FileExists(target)) {
                Launcher::Win32::CreateDirectories(Launcher::Win32::GetDirectoryName(target));
                names.push_back(*file->Name);
            }
        }
        Launcher::Base::ParallelWork::RunAll(names.size(), 4, [&](std::size_t index) {
            Launcher::Win32::CopyFileOrThrow(JoinPath(installation, names[index]), JoinPath(extraction, names[index]),
                                             false);
        });
    });
    phases.Time("hashing", "cache verification", [&] {
        Require(Fenwix::Launcher::Download::HashVerifier::VerifyAllFiles(extraction, manifest, true), "slim");
    });
    Fenwix::Launcher::Models::UpdateAnalysisResult analysis;
    phases.Time("hashing", "lock analysis", [&] { analysis = Analyzer::AnalyzeUpdate(installation, manifest); });
    const auto files = analysis.FilesToUpdate();
    phases.Time("copying", "backup and copy", [&] {
        Launcher::Win32::CreateDirectories(backup);
        Require(Analyzer::BackupFilesForUpdate(installation, files, backup, nullptr), "backup");
        Require(Analyzer::InstallNewFiles(extraction, installation, files, nullptr), "copy");
        Require(Analyzer::CopyPackageManifest(extraction, installation, nullptr), "manifest");
    });
    std::vector<std::wstring> errors;
    phases.Time("hashing", "installation verification",
                [&] { Require(Analyzer::VerifyInstallation(installation, manifest, errors), "update"); });
    phases.Time("clean-up", "cache and backup", [&] {
        Analyzer::CleanupBackupDirectory(backup);
        Launcher::Win32::DeleteDirectoryTree(extraction);
        Launcher::Win32::DeleteFileOrThrow(archive);
    });
    phases.Print("in-place update");
    std::printf("(%zu files updated, %zu unchanged)\n", files.size(), analysis.FilesToSkip().size());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fwprintf(stderr, L"usage: InstallPhaseBenchmark <download base address> <work folder>\n");
        return 2;
    }
    try {
        Reset(argv[2]);
        FreshInstall(argv[1], argv[2]);
        // Both installs use the same folder names below the work folder, so without this the 1.0
        // archive would be extracted over the installed 2.0.
        Reset(argv[2]);
        InPlaceUpdate(argv[1], argv[2]);
        // Reached only when both installs succeed. After a failure the work folder stays as it
        // was, until the next run resets it.
        Launcher::Win32::DeleteDirectoryTree(argv[2]);
        return 0;
    } catch (const std::exception& error) {
        std::fwprintf(stderr, L"failed: %ls\n", Launcher::Base::ExceptionExtensions::GetFullMessage(error, 10).c_str());
        return 1;
    }
}
