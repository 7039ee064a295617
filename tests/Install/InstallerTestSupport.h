#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Fixtures/UpdateFixtures.h"
#include "Launcher/Models/DownloadedPackage.h"
#include "Launcher/Models/InstalledPackage.h"
#include "Launcher/Reports/OperationIssues.h"
#include "Launcher/Win32/Handles.h"
#include "Support/EventWatcher.h"
#include "Support/PackagePrograms.h"
#include "Support/Seams.h"

namespace Fenwix::Launcher::Tests::InstallerSupport {

// Every file below a folder (relative path, "\" separators) with its bytes; empty when missing.
using Files = std::map<std::wstring, std::string>;
[[nodiscard]] Files Snapshot(const std::wstring& folder);
// Every file name of a fixture's archive, sorted.
[[nodiscard]] std::vector<std::wstring> ArchiveFileNames(std::wstring_view fixture);
// The files of a fixture's archive as an installation holds them: registry payloads left out.
[[nodiscard]] Files InstalledFiles(std::wstring_view fixture);

inline const std::wstring kPackagesKey = L"SOFTWARE\\Fenwix\\Launcher\\Packages";
// Where App.One's registry payload writes.
inline const std::wstring kAppOneSettingsKey = L"SOFTWARE\\Fenwix Tests\\App One";

[[nodiscard]] std::optional<Models::InstalledPackage> Registration(const std::wstring& packageId);
// The package's own folder below the temporary packages folder: its cache, backups and orphans.
[[nodiscard]] std::wstring PackageTempFolder(const std::wstring& packageId);
// The names of the entries of a folder, sorted; empty when it is missing.
[[nodiscard]] std::vector<std::wstring> EntryNames(const std::wstring& folder);
// The payload record folders of App.One's versions that exist ("1.0", "2.0").
[[nodiscard]] std::vector<std::wstring> PayloadRecordVersions(const std::wstring& packageId);

// The message of a report's issue at that position; empty when it has no such issue.
[[nodiscard]] std::string IssueMessage(const nlohmann::json& report, std::size_t index);

// A test of installations through real update cycles against the local update service.
class InstallerTest : public UpdateFixtures::UpdateServiceTest {
protected:
    void TearDown() override;

    // One update-mode cycle with only that package required and offered (the service forgets what it
    // was told and heard before).
    void RunCycle(const UpdateFixtures::OfferedPackage& offered);
    // App.One 1.0 installed by a first cycle, with a file of the user's own beside it; the service
    // then forgets that cycle.
    void InstallAppOneVersionOne();
    // The one report of the last cycle.
    [[nodiscard]] nlohmann::json OnlyReport() const;

    const std::wstring appOneFolder_ = TestPackageFolder(L"App.One");
    std::optional<Seams::RestartManager> restartManager;
    std::optional<Seams::UpdateSteps> updateSteps;
};

// The installer on its own, without an update cycle or the service: a fixture's archive is extracted
// into its cache entry, as the download stage leaves a verified package, and handed to the installer.
// What the cycle adds around it (stopping and restarting programs, the report) is not part of it.
class InstallerFolderTest : public InstallerTest {
protected:
    // The fixture's files in the package's cache entry, handed over with a new issue list.
    [[nodiscard]] Models::DownloadedPackage Downloaded(const UpdateFixtures::OfferedPackage& offered) const;
    // Installs or updates through the installer alone; its issues stay for Issues().
    [[nodiscard]] bool Install(const UpdateFixtures::OfferedPackage& offered);
    // App.One 1.0 installed by the installer, with a file of the user's own beside it.
    void InstallAppOneVersionOneFromItsFolder();
    // The types of the issues the last installation recorded, in order.
    [[nodiscard]] std::vector<std::string> Issues() const;
    // The message of the last installation's issue at that position; empty when there is none.
    [[nodiscard]] std::string IssueText(std::size_t index) const;

private:
    std::shared_ptr<Reports::OperationIssues> issues_ = std::make_shared<Reports::OperationIssues>();
};

// Holds a package's update-in-progress event unsignalled, with another process waiting on it that
// reads the package's registered version the moment it wakes, and notes the event's state each time an
// update's lock test runs and each time the launcher starts a program (a PowerShell shortcut, say).
class UpdateEventProbe {
public:
    explicit UpdateEventProbe(const std::wstring& packageId);
    UpdateEventProbe(const UpdateEventProbe&) = delete;
    UpdateEventProbe& operator=(const UpdateEventProbe&) = delete;

    [[nodiscard]] bool Watching() const { return watcher_->Watching(); }
    // Lock tests ran, and at each sample the event showed an update running.
    [[nodiscard]] bool UnsignalledWhileUpdating() const { return lockTests_ > 0 && !seenSignalled_; }
    // How many samples were taken at program starts.
    [[nodiscard]] int ProgramStartSamples() const { return programStarts_; }
    [[nodiscard]] bool SignalledNow() const;
    [[nodiscard]] std::optional<DWORD> WatcherExitCodeWithin(std::uint32_t milliseconds) const {
        return watcher_->ExitCodeWithin(milliseconds);
    }
    // The package's registered Version as the watcher read it when it woke; call after it ended.
    [[nodiscard]] std::optional<std::wstring> VersionSeenOnWaking() const { return watcher_->ValueReadOnWaking(); }
    // Closes the probe's own handle; true when the event is then gone, so that no other process (the
    // launcher included) still holds it. Call after the watcher ended.
    [[nodiscard]] bool GoneOnceReleased();

private:
    void Sample();

    std::wstring name_;
    Win32::UniqueHandle event_;
    std::unique_ptr<EventWatcher> watcher_;
    // The lock tests run on the hashing threads.
    std::atomic<int> lockTests_ = 0;
    std::atomic<int> programStarts_ = 0;
    std::atomic<bool> seenSignalled_ = false;
    std::optional<Seams::ExclusiveOpen> exclusiveOpen_;
    std::optional<Seams::StartObserver> starts_;
};

// A folder on another file system than the Wine prefix (tmpfs, through Wine's Z: drive), so that a
// folder rename between the two fails as between two volumes; removed at the end of the scope.
class OtherVolumeFolder {
public:
    OtherVolumeFolder();
    ~OtherVolumeFolder();
    OtherVolumeFolder(const OtherVolumeFolder&) = delete;
    OtherVolumeFolder& operator=(const OtherVolumeFolder&) = delete;
    [[nodiscard]] const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

// Points the temporary folder (TMP and TEMP) elsewhere for the scope, as a user's settings may; the
// launcher's temporary packages folder follows it when first used after.
class TemporaryFolderSetting {
public:
    explicit TemporaryFolderSetting(const std::wstring& folder);
    ~TemporaryFolderSetting();
    TemporaryFolderSetting(const TemporaryFolderSetting&) = delete;
    TemporaryFolderSetting& operator=(const TemporaryFolderSetting&) = delete;

private:
    std::optional<std::wstring> tmp_;
    std::optional<std::wstring> temp_;
};

}  // namespace Fenwix::Launcher::Tests::InstallerSupport
