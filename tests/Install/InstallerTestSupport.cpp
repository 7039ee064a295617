#include "Install/InstallerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Download/ZipArchive.h"
#include "Launcher/Folders/ManifestFile.h"
#include "Launcher/Folders/PackageFolders.h"
#include "Launcher/Install/PackageInstaller.h"
#include "Launcher/Install/SmartUpdateAnalyzer.h"
#include "Launcher/Models/PackageManifest.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Processes/FileLockDetector.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Win32/ChildProcess.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/RestartManager.h"
#include "Support/ShortcutTestSupport.h"

namespace Fenwix::Launcher::Tests::InstallerSupport {
namespace {

using namespace UpdateFixtures;

std::optional<std::wstring> EnvironmentValue(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

void SetEnvironmentValue(const wchar_t* name, const std::optional<std::wstring>& value) {
    ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

}  // namespace

Files Snapshot(const std::wstring& folder) {
    Files files;
    for (const auto& name : ListFiles(folder)) {
        files[name] = ReadBinaryFile(Win32::JoinPath(folder, name));
    }
    return files;
}

std::vector<std::wstring> ArchiveFileNames(std::wstring_view fixture) {
    const TemporaryDirectory folder;
    Download::ZipArchive::ExtractToDirectory(ArchivePath(fixture), folder.Path());
    return ListFiles(folder.Path());
}

Files InstalledFiles(std::wstring_view fixture) {
    const TemporaryDirectory folder;
    Download::ZipArchive::ExtractToDirectory(ArchivePath(fixture), folder.Path());
    Files files = Snapshot(folder.Path());
    std::erase_if(files, [](const auto& entry) { return entry.first.ends_with(L".hkcu.reg"); });
    return files;
}

std::optional<Models::InstalledPackage> Registration(const std::wstring& packageId) {
    for (const auto& package : Registry::RegistrySettings::GetInstalledPackages()) {
        if (package.PackageId == packageId) {
            return package;
        }
    }
    return std::nullopt;
}

std::wstring PackageTempFolder(const std::wstring& packageId) {
    return Win32::JoinPath(Configuration::LauncherPaths::TempPackageDirectory(), packageId);
}

std::vector<std::wstring> EntryNames(const std::wstring& folder) {
    std::vector<std::wstring> names;
    if (Win32::DirectoryExists(folder)) {
        for (const auto& entry : Win32::ListDirectory(folder)) {
            names.push_back(entry.name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::wstring> PayloadRecordVersions(const std::wstring& packageId) {
    std::vector<std::wstring> versions;
    const std::wstring base = Folders::PackageFolders::PayloadRecordRoot(Models::InstallationType::PerUser);
    for (const auto& version : EntryNames(Win32::JoinPath(base, packageId))) {
        if (!EntryNames(Win32::JoinPath(base, packageId + L"\\" + version + L"\\Registry")).empty()) {
            versions.push_back(version);
        }
    }
    return versions;
}

std::string IssueMessage(const nlohmann::json& report, std::size_t index) {
    const auto issues = report.value("errorDetails", nlohmann::json::array());
    return index < issues.size() ? issues[index].value("message", "") : std::string();
}

void InstallerTest::TearDown() {
    restartManager.reset();
    updateSteps.reset();
    RemoveTestShortcuts();
    UpdateServiceTest::TearDown();
}

void InstallerTest::RunCycle(const OfferedPackage& offered) {
    TestService::Reset();
    ServePackage(offered);
    ServeRequiredPackages({{offered.packageId, offered.version}});
    Cycle::PackageUpdater::CheckAndApplyUpdates({});
}

void InstallerTest::InstallAppOneVersionOne() {
    RunCycle({L"App.One", L"1.0", L"app-one-1.0"});
    ASSERT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).Version, L"1.0");
    WriteTextFile(Win32::JoinPath(appOneFolder_, L"user-notes.txt"), "kept through every update");
    TestService::Reset();
}

Models::DownloadedPackage InstallerFolderTest::Downloaded(const OfferedPackage& offered) const {
    const auto entry = Folders::PackageFolders::CacheEntry(offered.packageId, offered.fullFixture);
    Folders::PackageFolders::CreateTemporaryFolder(entry.PackageFolder);
    Download::ZipArchive::ExtractToDirectory(ArchivePath(offered.fullFixture), entry.ExtractionDirectory);
    const std::optional<Models::PackageManifest> manifest =
        Folders::ManifestFile::Read(Win32::JoinPath(entry.ExtractionDirectory, Models::ManifestFileName));
    EXPECT_TRUE(manifest.has_value()) << "the fixture holds its manifest";
    return {offered.packageId,
            offered.version,
            entry.ExtractionDirectory,
            std::make_shared<const Models::PackageManifest>(manifest.value_or(Models::PackageManifest{})),
            ManifestHash(offered.fullFixture),
            std::make_shared<Reports::OperationIssues>()};
}

bool InstallerFolderTest::Install(const OfferedPackage& offered) {
    const Models::DownloadedPackage downloaded = Downloaded(offered);
    issues_ = downloaded.Issues;
    return Install::PackageInstaller::InstallPackage(downloaded);
}

void InstallerFolderTest::InstallAppOneVersionOneFromItsFolder() {
    ASSERT_TRUE(Install({L"App.One", L"1.0", L"app-one-1.0"})) << IssueText(0);
    ASSERT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).Version, L"1.0");
    WriteTextFile(Win32::JoinPath(appOneFolder_, L"user-notes.txt"), "kept through every update");
}

std::vector<std::string> InstallerFolderTest::Issues() const {
    std::vector<std::string> types;
    for (const auto& issue : issues_->Items()) {
        types.push_back(Narrow(issue.Type.value_or(L"")));
    }
    return types;
}

std::string InstallerFolderTest::IssueText(std::size_t index) const {
    const auto& items = issues_->Items();
    return index < items.size() ? Narrow(items[index].Message.value_or(L"")) : std::string();
}

nlohmann::json InstallerTest::OnlyReport() const {
    const auto reports = TelemetryReports();
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? nlohmann::json::object() : reports.back();
}

UpdateEventProbe::UpdateEventProbe(const std::wstring& packageId)
    : name_(L"Fenwix-Launcher-UpdateInProgress-" + packageId),
      event_(::CreateEventW(nullptr, TRUE, FALSE, name_.c_str())) {
    EXPECT_TRUE(event_.valid());
    watcher_ =
        std::make_unique<EventWatcher>(name_, EventWatcher::WatchedValue{kPackagesKey + L"\\" + packageId, L"Version"});
    exclusiveOpen_.emplace([this](const std::wstring& path) -> DWORD {
        ++lockTests_;
        Sample();
        const Win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return file ? ERROR_SUCCESS : ::GetLastError();
    });
    starts_.emplace([this](const std::wstring&, const std::wstring&) {
        ++programStarts_;
        Sample();
    });
}

void UpdateEventProbe::Sample() {
    if (SignalledNow()) {
        seenSignalled_ = true;
    }
}

bool UpdateEventProbe::SignalledNow() const { return ::WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }

bool UpdateEventProbe::GoneOnceReleased() {
    event_.reset();
    const Win32::UniqueHandle again(::OpenEventW(SYNCHRONIZE, FALSE, name_.c_str()));
    return !again.valid();
}

OtherVolumeFolder::OtherVolumeFolder() : path_(L"Z:\\dev\\shm\\" + UniqueObjectName(L"fenwix-tests-")) {
    Win32::CreateDirectories(path_);
}

OtherVolumeFolder::~OtherVolumeFolder() { DeleteTree(path_); }

TemporaryFolderSetting::TemporaryFolderSetting(const std::wstring& folder)
    : tmp_(EnvironmentValue(L"TMP")), temp_(EnvironmentValue(L"TEMP")) {
    SetEnvironmentValue(L"TMP", folder);
    SetEnvironmentValue(L"TEMP", folder);
}

TemporaryFolderSetting::~TemporaryFolderSetting() {
    SetEnvironmentValue(L"TMP", tmp_);
    SetEnvironmentValue(L"TEMP", temp_);
}

}  // namespace Fenwix::Launcher::Tests::InstallerSupport
