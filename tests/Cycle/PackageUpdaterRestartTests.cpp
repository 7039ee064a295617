#include <windows.h>

#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Install/InstallerTestSupport.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Install/SmartUpdateAnalyzer.h"
#include "Launcher/Processes/ProcessHelper.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Tests {
namespace {

using namespace UpdateFixtures;
using namespace InstallerSupport;

struct FailedUpdateCase {
    std::string name;
    bool runningBefore;
    // As normal mode runs the cycle (true) or update mode (false).
    bool restartAfterInstall;
    bool runningAfter;
};

// App.Prog 1.0 is installed; its update to 2.0 is blocked by another program holding the one file
// that changes, after the update stopped the program.
class FailedUpdateRestart : public InstallerTest, public ::testing::WithParamInterface<FailedUpdateCase> {
protected:
    void TearDown() override {
        programs_.Stop();
        InstallerTest::TearDown();
    }

    PackagePrograms programs_;
    const std::wstring folder_ = TestPackageFolder(L"App.Prog");
    const std::wstring program_ = Win32::JoinPath(folder_, L"bin\\App.Prog.exe");
};

TEST_P(FailedUpdateRestart, TheInstalledVersionRunsAgainWhenItRanBeforeAndTheCycleStartsPrograms) {
    const FailedUpdateCase& c = GetParam();
    RunCycle({L"App.Prog", L"1.0", L"app-prog-1.0"});
    ASSERT_EQ(Registration(L"App.Prog").value_or(Models::InstalledPackage{}).Version, L"1.0");
    programs_.Track(program_);
    DWORD before = 0;
    if (c.runningBefore) {
        before = programs_.Start(program_);
        programs_.Watch(before);
    }
    const HeldFile held(Win32::JoinPath(folder_, L"data\\version.txt"), L"read");
    ASSERT_TRUE(held.Holding());
    TestService::Reset();
    ServePackage({L"App.Prog", L"2.0", L"app-prog-2.0"});
    ServeRequiredPackages({{L"App.Prog", L"2.0"}});

    Cycle::PackageUpdater::CheckAndApplyUpdates({.RestartAfterInstall = c.restartAfterInstall});

    const auto report = OnlyReport();
    EXPECT_EQ(report.value("level", ""), "error") << "the update failed, whatever runs now";
    EXPECT_THAT(IssueTypes(report), ::testing::IsSupersetOf({"package-update-blocked", "package-installation-failed"}));
    EXPECT_EQ(Registration(L"App.Prog").value_or(Models::InstalledPackage{}).Version, L"1.0");
    if (c.runningBefore) {
        EXPECT_TRUE(programs_.ExitCode(before).has_value()) << "stopped for the update";
    }
    const auto startedAgain = [&] {
        const DWORD latest = programs_.RecordedProcessId(program_);
        return latest != before && PackagePrograms::IsRunning(latest);
    };
    EXPECT_EQ(c.runningAfter ? WaitUntil(startedAgain, 20000) : startedAgain(), c.runningAfter);
    EXPECT_EQ(LogLinesWith("[INFO] Starting the installed version of 'App.Prog' again after the failed update").size(),
              c.runningAfter ? 1u : 0u);
    EXPECT_EQ(ReadBinaryFile(Win32::JoinPath(folder_, L"data\\version.txt")), "1.0\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedUpdateRestart,
                         ::testing::Values(FailedUpdateCase{"RunningInNormalMode", true, true, true},
                                           // A program that was not running is not started by a failure.
                                           FailedUpdateCase{"NotRunningInNormalMode", false, true, false},
                                           // Update mode starts no program, after a failure neither.
                                           FailedUpdateCase{"RunningInUpdateMode", true, false, false}),
                         [](const auto& info) { return info.param.name; });

// --- Failed updates that leave something other than the installed version ---

struct UnverifiedCase {
    std::string name;
    // What goes wrong once the new files and manifest are in place, given the package's folder; a file
    // another program holds until the test ends, or none.
    std::function<std::unique_ptr<HeldFile>(const std::wstring& folder)> afterTheFiles;
};

void PrintTo(const UnverifiedCase& unverified, std::ostream* out) { *out << unverified.name; }

// The registration key of App.Prog readable only, as a registry that refuses the new registration.
void RefuseRegistration(const std::wstring& sddl) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, (kPackagesKey + L"\\App.Prog").c_str(), 0, WRITE_DAC | KEY_WOW64_64KEY,
                              &key),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    EXPECT_EQ(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    ::LocalFree(descriptor);
    ::RegCloseKey(key);
}

// App.Prog 1.0 runs; its update to 2.0 fails after the new files were copied in, in a way that leaves
// the folder other than the registered 1.0. Its program is not started again over such a folder.
class UnverifiedAfterFailedUpdate : public InstallerTest, public ::testing::WithParamInterface<UnverifiedCase> {
protected:
    void TearDown() override {
        held_.reset();
        programs_.Stop();
        InstallerTest::TearDown();
    }

    PackagePrograms programs_;
    std::unique_ptr<HeldFile> held_;
    const std::wstring folder_ = TestPackageFolder(L"App.Prog");
    const std::wstring program_ = Win32::JoinPath(folder_, L"bin\\App.Prog.exe");
};

TEST_P(UnverifiedAfterFailedUpdate, LeavesTheProgramStopped) {
    RunCycle({L"App.Prog", L"1.0", L"app-prog-1.0"});
    ASSERT_EQ(Registration(L"App.Prog").value_or(Models::InstalledPackage{}).Version, L"1.0");
    programs_.Track(program_);
    const DWORD before = programs_.Start(program_);
    programs_.Watch(before);
    updateSteps.emplace([&](Install::SmartUpdateAnalyzer::UpdateStep step, std::size_t) {
        if (step == Install::SmartUpdateAnalyzer::UpdateStep::ManifestCopied) {
            held_ = GetParam().afterTheFiles(folder_);
        }
    });
    TestService::Reset();
    ServePackage({L"App.Prog", L"2.0", L"app-prog-2.0"});
    ServeRequiredPackages({{L"App.Prog", L"2.0"}});

    Cycle::PackageUpdater::CheckAndApplyUpdates({.RestartAfterInstall = true});

    RefuseRegistration(L"D:P(A;;KA;;;WD)");
    EXPECT_EQ(OnlyReport().value("level", ""), "error");
    EXPECT_EQ(Registration(L"App.Prog").value_or(Models::InstalledPackage{}).Version, L"1.0");
    EXPECT_TRUE(programs_.ExitCode(before).has_value()) << "stopped for the update";
    EXPECT_FALSE(Processes::ProcessHelper::IsProcessRunningForCurrentUser(program_)) << "not started again";
    EXPECT_TRUE(LogLinesWith("Starting the installed version of 'App.Prog' again").empty());
    EXPECT_EQ(LogLinesWith("[WARNING] Not starting the installed version of 'App.Prog' again: the installation is "
                           "not v1.0 as registered")
                  .size(),
              1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnverifiedAfterFailedUpdate,
                         ::testing::Values(
                             // Another program changes a copied file and keeps it open: the verification fails and the
                             // rollback cannot put that file back.
                             UnverifiedCase{"AnIncompleteRollback",
                                            [](const std::wstring& folder) {
                                                const std::wstring file = Win32::JoinPath(folder, L"data\\version.txt");
                                                Win32::WriteFile(file, "written by another program");
                                                return std::make_unique<HeldFile>(file, L"none");
                                            }},
                             // The registry refuses the new registration: the new files stay under the old one.
                             UnverifiedCase{"ARegistrationRefused",
                                            [](const std::wstring&) {
                                                RefuseRegistration(L"D:P(A;;KRWD;;;WD)");
                                                return std::unique_ptr<HeldFile>();
                                            }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace Fenwix::Launcher::Tests
