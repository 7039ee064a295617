#include <gtest/gtest.h>

#include <optional>
#include <shlobj.h>

#include <functional>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Win32/Environment.h"
#include "Support/Seams.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Folders {
namespace {

const std::wstring kLauncherKey = L"SOFTWARE\\Fenwix\\Launcher";

std::wstring ProgramFiles() { return Win32::GetKnownFolderPath(FOLDERID_ProgramFiles); }

std::wstring ShortForm(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH * 4);
    return std::wstring(buffer, length);
}

class InstallationTypeTest : public Tests::LauncherStateTest {
protected:
    void TearDown() override {
        executable.reset();
        LauncherStateTest::TearDown();
    }
    static void SetVirtualizedMode(DWORD value) {
        Tests::WriteRegistryDword(HKEY_LOCAL_MACHINE, kLauncherKey, L"VirtualizedMode", value);
    }

    std::optional<Tests::Seams::ExecutablePath> executable;
};

struct LocationCase {
    const char* name;
    std::function<std::wstring()> executable;
    Models::InstallationType whenOff;
    Models::InstallationType whenOn;
};

void PrintTo(const LocationCase& value, std::ostream* out) { *out << value.name; }

const LocationCase kLocations[] = {
    {"ProgramFiles", [] { return ProgramFiles() + L"\\Fenwix\\Launcher\\Fenwix.Launcher.exe"; },
     Models::InstallationType::MachineWide, Models::InstallationType::Virtualized},
    {"ProgramFilesInUpperCase",
     [] { return Base::Text::ToUpperInvariant(ProgramFiles()) + L"\\Fenwix\\Launcher\\Fenwix.Launcher.exe"; },
     Models::InstallationType::MachineWide, Models::InstallationType::Virtualized},
    {"ProgramFilesAsShortName", [] { return ShortForm(ProgramFiles()) + L"\\Fenwix\\Fenwix.Launcher.exe"; },
     Models::InstallationType::MachineWide, Models::InstallationType::Virtualized},
    {"ProgramFilesX86",
     [] { return Win32::GetKnownFolderPath(FOLDERID_ProgramFilesX86) + L"\\Fenwix\\Launcher\\Fenwix.Launcher.exe"; },
     Models::InstallationType::PerUser, Models::InstallationType::PerUser},
    {"SiblingOfProgramFiles", [] { return ProgramFiles() + L"Old\\Fenwix.Launcher.exe"; },
     Models::InstallationType::PerUser, Models::InstallationType::PerUser},
    {"LocalApplicationData",
     [] { return Win32::GetKnownFolderPath(FOLDERID_LocalAppData) + L"\\Fenwix\\Launcher\\Fenwix.Launcher.exe"; },
     Models::InstallationType::PerUser, Models::InstallationType::PerUser},
    {"ProgramFilesEscapedThroughDotDot", [] { return ProgramFiles() + L"\\..\\Tools\\Fenwix.Launcher.exe"; },
     Models::InstallationType::PerUser, Models::InstallationType::PerUser},
};

class InstallationTypeByLocation : public InstallationTypeTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(InstallationTypeByLocation, DependsOnProgramFilesAndTheVirtualizedSetting) {
    executable.emplace(GetParam().executable());
    EXPECT_EQ(Folders::InstallationTypeDetector::GetCurrentInstallationType(), GetParam().whenOff);
    SetVirtualizedMode(1);
    EXPECT_EQ(Folders::InstallationTypeDetector::GetCurrentInstallationType(), GetParam().whenOn);
    SetVirtualizedMode(0);
    EXPECT_EQ(Folders::InstallationTypeDetector::GetCurrentInstallationType(), GetParam().whenOff);
}

INSTANTIATE_TEST_SUITE_P(Locations, InstallationTypeByLocation, ::testing::ValuesIn(kLocations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallationTypeTest, TheTestProgramItselfIsAPerUserInstallation) {
    SetVirtualizedMode(1);
    EXPECT_EQ(Folders::InstallationTypeDetector::GetCurrentInstallationType(), Models::InstallationType::PerUser);
}

TEST_F(InstallationTypeTest, VirtualizedModeInHkcuDoesNotCount) {
    executable.emplace(ProgramFiles() + L"\\Fenwix\\Launcher\\Fenwix.Launcher.exe");
    Tests::WriteRegistryDword(HKEY_CURRENT_USER, kLauncherKey, L"VirtualizedMode", 1);
    EXPECT_EQ(Folders::InstallationTypeDetector::GetCurrentInstallationType(), Models::InstallationType::MachineWide);
}

TEST_F(InstallationTypeTest, FailsAtEveryCallWithoutAnExecutablePath) {
    executable.emplace(std::wstring());
    for (int call = 0; call < 2; ++call) {
        try {
            (void)Folders::InstallationTypeDetector::GetCurrentInstallationType();
            FAIL() << "no error";
        } catch (const Base::InvalidOperationError& error) {
            EXPECT_EQ(Tests::Narrow(error.Message()), "Process path not available");
        }
    }
}

}  // namespace
}  // namespace Fenwix::Launcher::Folders
