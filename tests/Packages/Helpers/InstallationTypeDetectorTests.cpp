#include <gtest/gtest.h>

#include <shlobj.h>

#include <functional>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Packages/Helpers/InstallationTypeDetector.h"
#include "Launcher/Win32/Environment.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Packages::Helpers {
namespace {

const std::wstring kLauncherKey = L"SOFTWARE\\Fenwix\\Launcher";

std::wstring ProgramFiles() { return Win32::GetKnownFolderPath(FOLDERID_ProgramFiles); }

// GetShortPathNameW returns the length without the terminating null when it succeeds, so buffer
// and length give the exact text. A failure returns 0 and yields an empty string.
std::wstring ShortForm(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH * 4);
    return std::wstring(buffer, length);
}

class InstallationTypeTest : public Tests::LauncherStateTest {
protected:
    void TearDown() override {
        // Passing nullopt drops the pretended path; left in place, it would reach
        // TheTestProgramItselfIsAPerUserInstallation, which counts on the real one.
        InstallationTypeDetector::OverrideExecutablePath(std::nullopt);
        LauncherStateTest::TearDown();
    }
    static void SetVirtualizedMode(DWORD value) {
        Tests::WriteRegistryDword(HKEY_LOCAL_MACHINE, kLauncherKey, L"VirtualizedMode", value);
    }
};

struct LocationCase {
    const char* name;
    // A function rather than a finished string, so the known folders are looked up when the test
    // runs and not while the table is built.
    std::function<std::wstring()> executable;
    InstallationType whenOff;
    InstallationType whenOn;
};

void PrintTo(const LocationCase& value, std::ostream* out) { *out << value.name; }

const LocationCase kLocations[] = {
    {"ProgramFiles", [] { return ProgramFiles() + L"\\Fenwix\\Launcher\\Fenwix.Launcher.exe"; },
     InstallationType::MachineWide, InstallationType::Virtualized},
    {"ProgramFilesInUpperCase",
     [] { return Base::Text::ToUpperInvariant(ProgramFiles()) + L"\\Fenwix\\Launcher\\Fenwix.Launcher.exe"; },
     InstallationType::MachineWide, InstallationType::Virtualized},
    {"ProgramFilesAsShortName", [] { return ShortForm(ProgramFiles()) + L"\\Fenwix\\Fenwix.Launcher.exe"; },
     InstallationType::MachineWide, InstallationType::Virtualized},
    {"ProgramFilesX86",
     [] { return Win32::GetKnownFolderPath(FOLDERID_ProgramFilesX86) + L"\\Fenwix\\Launcher\\Fenwix.Launcher.exe"; },
     InstallationType::PerUser, InstallationType::PerUser},
    {"SiblingOfProgramFiles", [] { return ProgramFiles() + L"Old\\Fenwix.Launcher.exe"; }, InstallationType::PerUser,
     InstallationType::PerUser},
    {"LocalApplicationData",
     [] { return Win32::GetKnownFolderPath(FOLDERID_LocalAppData) + L"\\Fenwix\\Launcher\\Fenwix.Launcher.exe"; },
     InstallationType::PerUser, InstallationType::PerUser},
    {"ProgramFilesEscapedThroughDotDot", [] { return ProgramFiles() + L"\\..\\Tools\\Fenwix.Launcher.exe"; },
     InstallationType::PerUser, InstallationType::PerUser},
};

class InstallationTypeByLocation : public InstallationTypeTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(InstallationTypeByLocation, DependsOnProgramFilesAndTheVirtualizedSetting) {
    InstallationTypeDetector::OverrideExecutablePath(GetParam().executable());
    // This test has written no value yet, so an absent setting must give the same answer as the 0
    // written at the end.
    EXPECT_EQ(InstallationTypeDetector::GetCurrentInstallationType(), GetParam().whenOff);
    SetVirtualizedMode(1);
    EXPECT_EQ(InstallationTypeDetector::GetCurrentInstallationType(), GetParam().whenOn);
    SetVirtualizedMode(0);
    EXPECT_EQ(InstallationTypeDetector::GetCurrentInstallationType(), GetParam().whenOff);
}

INSTANTIATE_TEST_SUITE_P(Locations, InstallationTypeByLocation, ::testing::ValuesIn(kLocations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallationTypeTest, TheTestProgramItselfIsAPerUserInstallation) {
    SetVirtualizedMode(1);
    EXPECT_EQ(InstallationTypeDetector::GetCurrentInstallationType(), InstallationType::PerUser);
}

TEST_F(InstallationTypeTest, VirtualizedModeInHkcuDoesNotCount) {
    InstallationTypeDetector::OverrideExecutablePath(ProgramFiles() + L"\\Fenwix\\Launcher\\Fenwix.Launcher.exe");
    Tests::WriteRegistryDword(HKEY_CURRENT_USER, kLauncherKey, L"VirtualizedMode", 1);
    EXPECT_EQ(InstallationTypeDetector::GetCurrentInstallationType(), InstallationType::MachineWide);
}

TEST_F(InstallationTypeTest, FailsAtEveryCallWithoutAnExecutablePath) {
    // An empty string stands for a path that is missing, unlike nullopt, which removes the
    // override. The second pass shows that a first failure is not remembered as an answer.
    InstallationTypeDetector::OverrideExecutablePath(std::wstring());
    for (int call = 0; call < 2; ++call) {
        try {
            (void)InstallationTypeDetector::GetCurrentInstallationType();
            FAIL() << "no error";
        } catch (const Base::InvalidOperationError& error) {
            EXPECT_EQ(Tests::Narrow(error.Message()), "Process path not available");
        }
    }
}

}  // namespace
}  // namespace Fenwix::Launcher::Packages::Helpers
