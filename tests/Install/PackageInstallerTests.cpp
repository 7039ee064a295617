#include <windows.h>

#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Install/InstallerTestSupport.h"
#include "Launcher/Base/Errors.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Download/ZipArchive.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Install/PackageInstaller.h"
#include "Launcher/Win32/AccessControl.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Registry.h"
#include "Launcher/Win32/RestartManager.h"
#include "Support/Seams.h"
#include "Support/ShortcutTestSupport.h"

namespace Fenwix::Launcher::Tests {
namespace {

using namespace UpdateFixtures;
using namespace InstallerSupport;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace PackageInstaller = Install::PackageInstaller;

std::wstring PackageKey(const std::wstring& packageId) { return kPackagesKey + L"\\" + packageId; }

// --- New installations ---

TEST_F(InstallerTest, NewPackageIsMovedIntoPlaceRegisteredWithItsShortcutAndPayload) {
    const std::wstring folder = TestPackageFolder(L"App.Full");

    RunCycle({L"App.Full", L"1.0", L"app-full-1.0"});

    EXPECT_EQ(LogLinesWith("[INFO] Package moved to '" + Narrow(folder) + "'").size(), 1u);
    EXPECT_EQ(LogLinesWith("[INFO] Installed 'App.Full' v1.0 to '" + Narrow(folder) + "'").size(), 1u);
    EXPECT_EQ(Snapshot(folder), InstalledFiles(L"app-full-1.0")) << "the payload never reaches the folder";
    EXPECT_TRUE(EntryNames(PackageTempFolder(L"App.Full")).empty()) << "no extraction or staging folder is left";
    const std::wstring key = PackageKey(L"App.Full");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, L"Version"), L"1.0");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, L"InstallDirectory"), folder);
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, L"ManifestHash"), ManifestHash(L"app-full-1.0"));
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, L"Launch"), folder + L"\\bin\\tool.exe");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, L"Uninstall"), folder + L"\\bin\\uninst.exe /quiet /all");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, L"StartMenuName"), L"FenwixTest Apps\\App Full");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, L"ShutdownEvent"), L"Fenwix-Test-Full-Shutdown");
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, key, L"AutoStart"), 0u);
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, L"SOFTWARE\\Fenwix Tests\\App Full", L"InstallDir"), folder);
    EXPECT_EQ(ReadShortcut(Win32::JoinPath(UserProgramsFolder(), L"FenwixTest Apps\\App Full.lnk")).target,
              folder + L"\\bin\\tool.exe");
    const auto report = OnlyReport();
    EXPECT_EQ(report.value("operationType", ""), "package-install");
    EXPECT_EQ(report.value("level", ""), "info");
    EXPECT_TRUE(IssueTypes(report).empty());
}

// The extraction lies on another volume than the package root, so the folder cannot be renamed into
// place; the copy follows, and the warning names the processes that hold the package's programs.
TEST_F(InstallerTest, MoveAcrossVolumesFailsAndTheCopyFollowsNamingTheHoldingProcesses) {
    const OtherVolumeFolder otherVolume;
    const TemporaryFolderSetting temporaryFolder(otherVolume.Path());
    Seams::RestartManagerHooks hooks;
    hooks.getList = [](DWORD, UINT* needed, UINT* count, RM_PROCESS_INFO* entries, DWORD* reasons) -> DWORD {
        *reasons = 0;
        *needed = 1;
        if (entries == nullptr || *count < 1) {
            *count = 0;
            return *needed == 0 ? ERROR_SUCCESS : ERROR_MORE_DATA;
        }
        entries[0] = RM_PROCESS_INFO{};
        entries[0].Process.dwProcessId = 4120;
        wcscpy_s(entries[0].strAppName, L"Tool");
        *count = 1;
        return ERROR_SUCCESS;
    };
    restartManager.emplace(hooks);
    const std::wstring folder = TestPackageFolder(L"App.Full");

    RunCycle({L"App.Full", L"1.0", L"app-full-1.0"});

    const auto report = OnlyReport();
    EXPECT_EQ(report.value("level", ""), "warn");
    ASSERT_EQ(IssueTypes(report), std::vector<std::string>{"package-move-failed"});
    const std::string message = IssueMessage(report, 0);
    EXPECT_THAT(message, StartsWith("Atomic directory move failed, using file copy fallback: "));
    EXPECT_THAT(message, HasSubstr("(error 17)")) << "the rename crossed volumes";
    EXPECT_THAT(message, testing::EndsWith(" Locked by: 'Tool' (PID: 4120)."));
    EXPECT_EQ(LogLinesWith("[INFO] Package copied to '" + Narrow(folder) + "'").size(), 1u);
    EXPECT_EQ(Snapshot(folder), InstalledFiles(L"app-full-1.0"));
    EXPECT_TRUE(ListFiles(PackageTempFolder(L"App.Full")).empty()) << "the copy leaves nothing in the cache";
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, PackageKey(L"App.Full"), L"Version"), L"1.0");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, L"SOFTWARE\\Fenwix Tests\\App Full", L"InstallDir"), folder);
}

// Neither the rename (another volume) nor the copy (a program opens one of the package's files
// just then) can place the package: nothing is left in the package root, the extraction is complete
// again, and the next cycle installs from it without downloading again.
TEST_F(InstallerTest, MoveAndCopyBothFailingLeaveTheExtractionCompleteForTheNextCycle) {
    const OtherVolumeFolder otherVolume;
    const TemporaryFolderSetting temporaryFolder(otherVolume.Path());
    const std::wstring extraction = Win32::JoinPath(PackageTempFolder(L"App.Full"), L"app-full-1.0");
    const std::wstring folder = TestPackageFolder(L"App.Full");
    // The lock report after the failed rename is the moment between the move and the copy.
    std::unique_ptr<HeldFile> holder;
    Seams::RestartManagerHooks hooks;
    hooks.startSession = [&](DWORD*, DWORD, WCHAR*) -> DWORD {
        holder = std::make_unique<HeldFile>(Win32::JoinPath(extraction, L"bin\\tool.exe"), L"none");
        return ERROR_ACCESS_DENIED;
    };
    restartManager.emplace(hooks);

    RunCycle({L"App.Full", L"1.0", L"app-full-1.0"});

    ASSERT_TRUE(holder && holder->Holding());
    holder.reset();
    restartManager.reset();
    const auto report = OnlyReport();
    EXPECT_EQ(report.value("level", ""), "error");
    EXPECT_EQ(IssueTypes(report), (std::vector<std::string>{"package-move-failed", "package-copy-file-failed",
                                                            "package-installation-failed"}));
    EXPECT_THAT(IssueMessage(report, 0), testing::Not(HasSubstr("Locked by")));
    EXPECT_THAT(IssueMessage(report, 1), StartsWith("Package copy failed for 'App.Full': "));
    EXPECT_FALSE(Win32::DirectoryExists(folder)) << "the partial copy is removed";
    EXPECT_EQ(ListFiles(extraction), ArchiveFileNames(L"app-full-1.0")) << "the payload is back in the extraction";
    EXPECT_FALSE(Win32::DirectoryExists(extraction + L"-registry"));
    EXPECT_FALSE(Registration(L"App.Full").has_value());

    RunCycle({L"App.Full", L"1.0", L"app-full-1.0"});

    EXPECT_EQ(LogLinesWith("[INFO] Using cached package 'App.Full' v1.0").size(), 1u);
    EXPECT_EQ(ArchiveRequestCount(L"app-full-1.0"), 0) << "the second cycle did not download again";
    EXPECT_EQ(Snapshot(folder), InstalledFiles(L"app-full-1.0"));
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, PackageKey(L"App.Full"), L"Version"), L"1.0");
}

// The registry payload waits beside the extraction in the user's temporary folder while the package is
// placed; a link standing where that folder goes would carry the files wherever it points.
TEST_F(InstallerTest, PayloadStagingFolderThatIsALinkIsRefusedAndNothingIsMovedThroughIt) {
    const TemporaryDirectory outside;
    WriteTextFile(outside.File(L"victim.txt"), "must stay");
    Win32::CreateDirectories(PackageTempFolder(L"App.One"));
    const std::wstring staging = Win32::JoinPath(PackageTempFolder(L"App.One"), L"app-one-1.0-registry");
    const SymbolicLink link(staging, outside.Path());

    RunCycle({L"App.One", L"1.0", L"app-one-1.0"});

    EXPECT_EQ(ListFiles(outside.Path()), std::vector<std::wstring>{L"victim.txt"});
    EXPECT_EQ(ReadBinaryFile(outside.File(L"victim.txt")), "must stay");
    const auto report = OnlyReport();
    EXPECT_EQ(report.value("level", ""), "error");
    ASSERT_THAT(IssueTypes(report), Contains("package-installation-failed"));
    EXPECT_THAT(IssueMessage(report, 0),
                HasSubstr("SecurityException: The path '" + Narrow(staging) + "' leads through"));
    EXPECT_EQ(ListFiles(Win32::JoinPath(PackageTempFolder(L"App.One"), L"app-one-1.0")),
              ArchiveFileNames(L"app-one-1.0"))
        << "the extraction keeps its payload for the next cycle";
    EXPECT_FALSE(Win32::DirectoryExists(appOneFolder_));
    EXPECT_FALSE(Registration(L"App.One").has_value());
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kAppOneSettingsKey));
}

// The package root is the user's local application data: a folder on the way from it to the
// installation folder that is a link would carry the package wherever the link points.
TEST_F(InstallerTest, LinkOnTheWayToTheInstallationFolderIsRefusedAndNothingLandsWhereItPoints) {
    const TemporaryDirectory outside;
    const std::wstring onTheWay = Win32::GetDirectoryName(appOneFolder_);
    Win32::CreateDirectories(Win32::GetDirectoryName(onTheWay));
    const SymbolicLink link(onTheWay, outside.Path());

    RunCycle({L"App.One", L"1.0", L"app-one-1.0"});

    EXPECT_TRUE(ListFiles(outside.Path()).empty());
    const auto report = OnlyReport();
    EXPECT_EQ(report.value("level", ""), "error");
    EXPECT_THAT(IssueMessage(report, 0), HasSubstr("leads through '" + Narrow(onTheWay) + "', a link"));
    EXPECT_FALSE(Registration(L"App.One").has_value());
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kAppOneSettingsKey));
    EXPECT_EQ(ListFiles(Win32::JoinPath(PackageTempFolder(L"App.One"), L"app-one-1.0")),
              ArchiveFileNames(L"app-one-1.0"))
        << "the extraction stays complete in the cache";
}

TEST_F(InstallerTest, FolderHoldingAnotherPackageIsRefusedUntouched) {
    Download::ZipArchive::ExtractToDirectory(ArchivePath(L"other-package-1.0"), appOneFolder_);
    const Files before = Snapshot(appOneFolder_);

    RunCycle({L"App.One", L"1.0", L"app-one-1.0"});

    EXPECT_EQ(Snapshot(appOneFolder_), before);
    const auto report = OnlyReport();
    EXPECT_EQ(report.value("level", ""), "error");
    EXPECT_EQ(IssueTypes(report),
              (std::vector<std::string>{"package-installation-failed", "package-installation-failed"}));
    EXPECT_EQ(IssueMessage(report, 0),
              "Failed to install package 'App.One': PackageConflictException: Cannot install 'App.One' - directory "
              "already contains different package 'Other.Package'.");
    EXPECT_FALSE(Registration(L"App.One").has_value());
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kAppOneSettingsKey));
    EXPECT_EQ(ListFiles(Win32::JoinPath(PackageTempFolder(L"App.One"), L"app-one-1.0")),
              ArchiveFileNames(L"app-one-1.0"))
        << "the extraction stays complete in the cache";
}

// A manifest whose package id is an empty text names a package, only not this one.
TEST_F(InstallerTest, FolderWhoseManifestNamesAnEmptyIdIsAnotherPackagesAndStaysUntouched) {
    WriteTextFile(Win32::JoinPath(appOneFolder_, L"package-manifest.json"),
                  R"({"packageId":"","packageVersion":"1.0","installPath":"Elsewhere","files":[]})");
    WriteTextFile(Win32::JoinPath(appOneFolder_, L"data.txt"), "someone's data");
    const Files before = Snapshot(appOneFolder_);

    RunCycle({L"App.One", L"1.0", L"app-one-1.0"});

    EXPECT_EQ(Snapshot(appOneFolder_), before);
    EXPECT_TRUE(EntryNames(PackageTempFolder(L"App.One")) == std::vector<std::wstring>{L"app-one-1.0"})
        << "nothing was set aside as an orphan";
    const auto report = OnlyReport();
    EXPECT_EQ(IssueMessage(report, 0),
              "Failed to install package 'App.One': PackageConflictException: Cannot install 'App.One' - directory "
              "already contains different package ''.");
    EXPECT_FALSE(Registration(L"App.One").has_value());
}

// --- Folders without a readable manifest ---

struct OrphanCase {
    std::string name;
    // None: no manifest file at all.
    std::optional<std::string> manifest;
};

class OrphanedFolder : public InstallerTest, public ::testing::WithParamInterface<OrphanCase> {};

TEST_P(OrphanedFolder, IsSetAsideWithEverythingInItAndAFreshCopyInstalled) {
    WriteTextFile(Win32::JoinPath(appOneFolder_, L"left\\behind.txt"), "left behind");
    if (GetParam().manifest) {
        WriteTextFile(Win32::JoinPath(appOneFolder_, L"package-manifest.json"), *GetParam().manifest);
    }
    const Files before = Snapshot(appOneFolder_);

    RunCycle({L"App.One", L"1.0", L"app-one-1.0"});

    std::vector<std::wstring> orphans;
    for (const auto& name : EntryNames(PackageTempFolder(L"App.One"))) {
        if (name.starts_with(L"orphaned-")) {
            orphans.push_back(name);
        }
    }
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_TRUE(std::regex_match(Narrow(orphans[0]), std::regex("orphaned-[0-9]{8}-[0-9]{6}"))) << Narrow(orphans[0]);
    const std::wstring orphan = Win32::JoinPath(PackageTempFolder(L"App.One"), orphans[0]);
    EXPECT_EQ(Snapshot(orphan), before) << "nothing of the folder is lost";
    EXPECT_EQ(Snapshot(appOneFolder_), InstalledFiles(L"app-one-1.0"));
    const auto report = OnlyReport();
    EXPECT_EQ(report.value("level", ""), "warn");
    EXPECT_EQ(IssueTypes(report), std::vector<std::string>{"orphaned-package-found"});
    EXPECT_EQ(IssueMessage(report, 0),
              "Orphaned package found and backed up from '" + Narrow(appOneFolder_) + "' to '" + Narrow(orphan) + "'");
    EXPECT_EQ(LogLinesWith("[WARNING] Directory '" + Narrow(appOneFolder_) +
                           "' exists but has no valid manifest for 'App.One' - treating as orphaned")
                  .size(),
              1u);
    EXPECT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).Version, L"1.0");
}

INSTANTIATE_TEST_SUITE_P(Manifests, OrphanedFolder,
                         ::testing::Values(OrphanCase{"None", std::nullopt}, OrphanCase{"Empty", ""},
                                           OrphanCase{"InvalidJson", "{\"packageId\": "},
                                           OrphanCase{"NullDocument", "null"},
                                           OrphanCase{"NullPackageId", R"({"packageId":null,"files":[]})"}),
                         [](const auto& info) { return info.param.name; });

// --- Refusals before anything is written ---

// Each manifest names its program or its uninstaller outside the installation folder: climbing out of
// it, from the drive's root (the join would give the folder, a doubled separator and the name) or
// relative to a drive.
TEST_F(InstallerTest, ProgramOrUninstallerOutsideTheFolderIsRefusedBeforeAnythingIsWritten) {
    const std::vector<std::pair<std::wstring, std::string>> cases = {
        {L"evil-launch-1.0", "..\\..\\outside.exe"},
        {L"evil-uninstall-1.0", "..\\outside\\uninst.exe"},
        {L"evil-launch-rooted-1.0", "\\windows\\system32\\cmd.exe"},
        {L"evil-launch-drive-1.0", "C:tool.exe"},
        {L"evil-uninstall-rooted-1.0", "\\windows\\uninst.exe"},
        {L"evil-uninstall-drive-1.0", "C:\\uninst.exe"},
    };
    for (const auto& [fixture, name] : cases) {
        ClearLauncherState();
        PointApiBaseUriToService();
        RunCycle({L"App.Evil", L"1.0", fixture});

        const auto report = OnlyReport();
        EXPECT_EQ(IssueTypes(report),
                  (std::vector<std::string>{"package-installation-failed", "package-installation-failed"}));
        EXPECT_THAT(IssueMessage(report, 0), HasSubstr("SecurityException: The path '" + name + "' leads outside"))
            << Narrow(fixture);
        EXPECT_FALSE(Win32::DirectoryExists(Win32::GetDirectoryName(TestPackageFolder(L"App.Evil"))))
            << "not even the parent folder is created for " << Narrow(fixture);
        EXPECT_FALSE(Registration(L"App.Evil").has_value());
    }
}

// A package's folder in the launcher's own place would set the launcher's files aside as an orphan or
// mix them with the package's: refused when it is that folder, holds it or lies inside it.
TEST_F(InstallerTest, FolderAtAboveOrInsideTheLaunchersOwnFolderIsRefusedAndNothingIsSetAside) {
    const std::wstring launcherFolder =
        Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_LocalAppData), L"Fenwix\\Launcher");
    for (const std::wstring fixture :
         {L"app-one-1.0-at-launcher", L"app-one-1.0-above-launcher", L"app-one-1.0-in-launcher"}) {
        ClearLauncherState();
        PointApiBaseUriToService();
        WriteTextFile(Win32::JoinPath(launcherFolder, L"Logs\\kept.log"), "the launcher's own");

        RunCycle({L"App.One", L"1.0", fixture});

        EXPECT_EQ(ReadBinaryFile(Win32::JoinPath(launcherFolder, L"Logs\\kept.log")), "the launcher's own")
            << Narrow(fixture);
        for (const auto& name : EntryNames(PackageTempFolder(L"App.One"))) {
            EXPECT_FALSE(name.starts_with(L"orphaned-")) << Narrow(fixture) << ": nothing was set aside";
        }
        EXPECT_FALSE(Win32::DirectoryExists(Win32::JoinPath(launcherFolder, L"Logs\\App.One"))) << Narrow(fixture);
        const auto report = OnlyReport();
        EXPECT_EQ(report.value("level", ""), "error");
        EXPECT_THAT(IssueMessage(report, 0), HasSubstr("the launcher's own folder '" + Narrow(launcherFolder) + "'"))
            << Narrow(fixture);
        EXPECT_FALSE(Registration(L"App.One").has_value());
    }
}

// A package placed inside another package's folder would go with that package's removal.
TEST_F(InstallerTest, FolderInsideAnotherPackagesFolderIsRefused) {
    RunCycle({L"App.Two", L"1.0", L"app-two-1.0"});
    const std::wstring appTwoFolder = TestPackageFolder(L"App.Two");
    const Files appTwo = Snapshot(appTwoFolder);
    ASSERT_FALSE(appTwo.empty());

    TestService::Reset();
    ServePackage({L"App.Two", L"1.0", L"app-two-1.0"});
    ServePackage({L"App.One", L"1.0", L"app-one-1.0-in-app-two"});
    ServeRequiredPackages({{L"App.Two", L"1.0"}, {L"App.One", L"1.0"}});
    Cycle::PackageUpdater::CheckAndApplyUpdates({});

    EXPECT_EQ(Snapshot(appTwoFolder), appTwo);
    const auto report = OnlyReport();
    EXPECT_EQ(report.value("level", ""), "error");
    EXPECT_THAT(IssueMessage(report, 0), HasSubstr("the folder '" + Narrow(appTwoFolder) + "' of 'App.Two'"));
    EXPECT_FALSE(Registration(L"App.One").has_value());
}

// A new version whose folder lies inside the old version's would be deleted with the old folder; one
// whose folder holds it would set the old version aside as an orphan. Both are refused, the old
// version stays in place and registered.
TEST_F(InstallerTest, NewVersionInsideOrAroundTheOldVersionsFolderIsRefusedAndTheOldOneKept) {
    for (const std::wstring fixture : {L"app-one-2.0-inside-old", L"app-one-2.0-around-old"}) {
        ClearLauncherState();
        PointApiBaseUriToService();
        InstallAppOneVersionOne();
        const Files before = Snapshot(appOneFolder_);

        RunCycle({L"App.One", L"2.0", fixture});

        EXPECT_EQ(Snapshot(appOneFolder_), before) << Narrow(fixture);
        EXPECT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).Version, L"1.0");
        EXPECT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).InstallDirectory, appOneFolder_);
        const auto report = OnlyReport();
        EXPECT_EQ(report.value("level", ""), "error");
        EXPECT_THAT(IssueMessage(report, 0), HasSubstr("the folder '" + Narrow(appOneFolder_) + "' of 'App.One'"))
            << Narrow(fixture);
        for (const auto& name : EntryNames(PackageTempFolder(L"App.One"))) {
            EXPECT_FALSE(name.starts_with(L"orphaned-")) << Narrow(fixture);
        }
    }
}

// A name Windows cannot hold (one of 300 characters, one of 40,000) is refused with its archive before
// anything is written, and the failed try leaves nothing of itself in the download cache.
TEST_F(InstallerTest, ArchiveNameWindowsCannotHoldIsRefusedAndLeavesNothingInTheCache) {
    for (const std::wstring fixture : {L"app-longname-300", L"app-longname-40000"}) {
        ClearLauncherState();
        PointApiBaseUriToService();

        RunCycle({L"App.LongName", L"1.0", fixture});

        const auto report = OnlyReport();
        EXPECT_EQ(IssueTypes(report), std::vector<std::string>{"full-download-failed"}) << Narrow(fixture);
        const std::string message = IssueMessage(report, 0);
        EXPECT_NE(message.find("has a name Windows cannot keep"), std::string::npos) << Narrow(fixture);
        EXPECT_NE(message.find("is longer than the 255 characters Windows allows"), std::string::npos)
            << message.substr(0, 600);
        EXPECT_TRUE(EntryNames(PackageTempFolder(L"App.LongName")).empty()) << Narrow(fixture);
        EXPECT_FALSE(Win32::DirectoryExists(TestPackageFolder(L"App.LongName")));
        EXPECT_FALSE(Registration(L"App.LongName").has_value());
    }
}

TEST_F(InstallerTest, InvalidPayloadIsRefusedBeforeAnyFolderIsCreated) {
    RunCycle({L"App.BadReg", L"1.0", L"app-badreg-1.0"});

    const auto report = OnlyReport();
    EXPECT_EQ(IssueTypes(report),
              (std::vector<std::string>{"registry-validation-failed", "package-installation-failed"}));
    EXPECT_EQ(IssueMessage(report, 0),
              "Registry validation failed for 'App.BadReg': Registry file "
              "'config\\bad.hkcu.reg' contains entries for wrong hive");
    EXPECT_FALSE(Win32::DirectoryExists(Win32::GetDirectoryName(TestPackageFolder(L"App.BadReg"))));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fenwix Tests"));
    EXPECT_FALSE(Registration(L"App.BadReg").has_value());
}

TEST_F(InstallerTest, MissingExtractionFolderIsOnlyReported) {
    const std::wstring extraction = Win32::JoinPath(PackageTempFolder(L"App.One"), L"gone");
    Models::PackageManifest manifest;
    manifest.PackageId = L"App.One";
    manifest.Version = L"1.0";
    manifest.InstallPath = L"Fenwix\\Test Packages\\App.One";
    const auto issues = std::make_shared<Reports::OperationIssues>();
    const Models::DownloadedPackage downloaded{
        L"App.One", L"1.0", extraction, std::make_shared<const Models::PackageManifest>(manifest), L"", issues};

    EXPECT_FALSE(PackageInstaller::InstallPackage(downloaded));

    ASSERT_EQ(issues->Count(), 1);
    EXPECT_EQ(issues->Items()[0].Type, L"temp-directory-not-found");
    EXPECT_EQ(issues->Items()[0].Message, L"Temp directory not found: '" + extraction + L"'");
    EXPECT_FALSE(Win32::DirectoryExists(Win32::GetDirectoryName(appOneFolder_)));
}

// --- Registration values ---

TEST(InstallerTexts, UninstallCommandIsTheFolderJoinedWithItsProgramAndTheRestAsWritten) {
    const std::wstring folder = L"C:\\Users\\u\\AppData\\Local\\Vendor\\Tool";
    struct Case {
        std::optional<std::wstring> uninstall;
        std::wstring command;
    };
    const std::vector<Case> cases = {
        {L"bin\\uninst.exe /quiet /all", folder + L"\\bin\\uninst.exe /quiet /all"},
        {L"setup.exe", folder + L"\\setup.exe"},
        {L"setup.exe  /x", folder + L"\\setup.exe  /x"},
        {L" /x", folder + L"\\ /x"},
        {L"", L""},
        {std::nullopt, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackageInstaller::ComposeUninstallCommand(c.uninstall, folder), c.command)
            << Narrow(c.uninstall.value_or(L"(none)"));
    }
    EXPECT_EQ(PackageInstaller::ComposeUninstallCommand(L"setup.exe", folder + L"\\"), folder + L"\\setup.exe");
    for (const std::wstring outside : {L"..\\uninst.exe /x", L"bin\\..\\..\\x.exe", L"\\windows\\x.exe /x",
                                       L"/windows/x.exe", L"C:x.exe", L"C:\\x.exe", L"\\\\server\\share\\x.exe"}) {
        EXPECT_THROW(static_cast<void>(PackageInstaller::ComposeUninstallCommand(outside, folder)), Base::SecurityError)
            << Narrow(outside);
        EXPECT_THROW(static_cast<void>(PackageInstaller::ComposeLaunchPath(outside, folder)), Base::SecurityError)
            << Narrow(outside);
    }
    EXPECT_EQ(PackageInstaller::ComposeLaunchPath(L"bin\\tool.exe", folder), folder + L"\\bin\\tool.exe");
    EXPECT_EQ(PackageInstaller::ComposeLaunchPath(L"", folder), L"");
}

// --- The access rule of virtualized installations ---

struct AccessEntry {
    BYTE type = 0;
    BYTE flags = 0;
    ACCESS_MASK mask = 0;
    std::wstring sid;
    bool operator==(const AccessEntry&) const = default;
};

std::vector<AccessEntry> EntriesOf(const ACL* acl) {
    std::vector<AccessEntry> entries;
    for (DWORD index = 0; acl != nullptr && index < acl->AceCount; ++index) {
        void* ace = nullptr;
        EXPECT_TRUE(::GetAce(const_cast<ACL*>(acl), index, &ace));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        LPWSTR sidText = nullptr;
        ::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sidText);
        entries.push_back({allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask, sidText ? sidText : L""});
        ::LocalFree(sidText);
    }
    return entries;
}

const AccessEntry kUsersReadAndExecute{ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, 0x1200A9,
                                       L"S-1-5-32-545"};

// The existing entries keep their order, and the rule goes after the folder's own (explicit) entries
// and before the inherited ones, where Windows expects an entry of the folder's own.
std::vector<AccessEntry> WithRuleBeforeTheInherited(std::vector<AccessEntry> entries) {
    const auto inherited = std::find_if(entries.begin(), entries.end(),
                                        [](const AccessEntry& entry) { return (entry.flags & INHERITED_ACE) != 0; });
    entries.insert(inherited, kUsersReadAndExecute);
    return entries;
}

TEST(InstallerAccessRule, AddsReadAndExecuteForUsersToEveryExistingEntryOfTheFolder) {
    const TemporaryDirectory folder;
    const auto current = Win32::AccessControl::ReadDirectoryAccessList(folder.Path());
    const std::vector<AccessEntry> existing = EntriesOf(current.dacl);
    ASSERT_FALSE(existing.empty());

    const Win32::UniqueLocalMemory built = PackageInstaller::BuildUsersReadAccessList(current.dacl);

    EXPECT_EQ(EntriesOf(static_cast<const ACL*>(built.get())), WithRuleBeforeTheInherited(existing));
}

TEST(InstallerAccessRule, GoesAfterTheFoldersOwnEntriesAndBeforeTheInheritedOnes) {
    alignas(DWORD) BYTE buffer[512]{};
    auto* acl = reinterpret_cast<ACL*>(buffer);
    ASSERT_TRUE(::InitializeAcl(acl, sizeof(buffer), ACL_REVISION));
    const auto add = [&](const wchar_t* sidText, BYTE type, BYTE flags, ACCESS_MASK mask) {
        PSID sid = nullptr;
        ASSERT_TRUE(::ConvertStringSidToSidW(sidText, &sid));
        ASSERT_TRUE(type == ACCESS_DENIED_ACE_TYPE ? ::AddAccessDeniedAceEx(acl, ACL_REVISION, flags, mask, sid)
                                                   : ::AddAccessAllowedAceEx(acl, ACL_REVISION, flags, mask, sid));
        ::LocalFree(sid);
    };
    add(L"S-1-5-32-546", ACCESS_DENIED_ACE_TYPE, 0, FILE_WRITE_DATA);
    add(L"S-1-1-0", ACCESS_ALLOWED_ACE_TYPE, 0, FILE_READ_DATA);
    add(L"S-1-5-18", ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
        FILE_ALL_ACCESS);
    add(L"S-1-5-32-544", ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, FILE_ALL_ACCESS);
    const std::vector<AccessEntry> existing = EntriesOf(acl);
    ASSERT_EQ(existing.size(), 4u);

    const Win32::UniqueLocalMemory built = PackageInstaller::BuildUsersReadAccessList(acl);

    const std::vector<AccessEntry> entries = EntriesOf(static_cast<const ACL*>(built.get()));
    EXPECT_EQ(entries, WithRuleBeforeTheInherited(existing));
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[2], kUsersReadAndExecute);
}

TEST(InstallerAccessRule, AnEntryOfUsersWithTheSameInheritanceAbsorbsTheRule) {
    alignas(DWORD) BYTE buffer[256]{};
    auto* acl = reinterpret_cast<ACL*>(buffer);
    ASSERT_TRUE(::InitializeAcl(acl, sizeof(buffer), ACL_REVISION));
    PSID users = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-32-545", &users));
    ASSERT_TRUE(
        ::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_READ_DATA, users));
    ::LocalFree(users);

    const Win32::UniqueLocalMemory built = PackageInstaller::BuildUsersReadAccessList(acl);

    EXPECT_THAT(EntriesOf(static_cast<const ACL*>(built.get())), ElementsAre(kUsersReadAndExecute));
}

// A folder with no access list at all is open to everyone; the rule must not close it to all others.
TEST(InstallerAccessRule, AFolderWithoutAnyListKeepsEveryonesAccessBesideTheRule) {
    const Win32::UniqueLocalMemory built = PackageInstaller::BuildUsersReadAccessList(nullptr);

    const AccessEntry everyoneFullAccess{ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                         FILE_ALL_ACCESS, L"S-1-1-0"};
    EXPECT_THAT(EntriesOf(static_cast<const ACL*>(built.get())), ElementsAre(everyoneFullAccess, kUsersReadAndExecute));
}

// The machine setting VirtualizedMode and a launcher under Program Files make the installation
// virtualized: the package goes below Program Files, is registered for the machine, and its folder
// gets the Users rule (which Wine's file system does not keep, so only the call path shows here).
TEST_F(InstallerTest, VirtualizedInstallationGrantsUsersReadAccessToItsFolder) {
    const std::wstring programFiles = Win32::GetKnownFolderPath(FOLDERID_ProgramFiles);
    Seams::ExecutablePath executable(programFiles + L"\\Fenwix\\Launcher\\Fenwix.Launcher.exe");
    SetMachineSetting(L"VirtualizedMode", 1u);
    const std::wstring folder = programFiles + L"\\Fenwix\\Test Packages\\App.One";

    RunCycle({L"App.One", L"1.0", L"app-one-1.0"});

    // A payload for the user's hive does not apply to a machine's installation: it is a file like any other.
    EXPECT_EQ(ListFiles(folder), ArchiveFileNames(L"app-one-1.0"));
    EXPECT_EQ(LogLinesWith("[INFO] Granted all users read/execute access to '" + Narrow(folder) + "'").size(), 1u);
    EXPECT_TRUE(LogLinesWith("Failed to set permissions").empty());
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, PackageKey(L"App.One"), L"InstallDirectory"), folder);
    EXPECT_EQ(OnlyReport().value("level", ""), "info");
    DeleteTree(programFiles + L"\\Fenwix\\Test Packages");
    executable.Restore();
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
