#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Launcher/Base/Errors.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Registry/RegistryTestSupport.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Registry {
namespace {

namespace Settings = RegistrySettings;
using Models::InstalledPackage;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using Tests::kLauncherKey;
using Tests::kPackagesKey;

}  // namespace
}  // namespace Fenwix::Launcher::Registry

namespace Fenwix::Launcher::Models {
void PrintTo(const InstalledPackage& package, std::ostream* out) {
    const auto text = [](const std::optional<std::wstring>& value) {
        return value ? "\"" + Tests::Narrow(*value) + "\"" : std::string("none");
    };
    *out << "{" << text(package.PackageId) << ", " << text(package.Version) << ", " << text(package.InstallDirectory)
         << ", " << text(package.ManifestHash) << ", " << text(package.Launch) << ", " << text(package.Uninstall)
         << ", " << text(package.StartMenuName) << ", AutoStart " << package.AutoStart << ", "
         << text(package.ShutdownEvent) << "}";
}
}  // namespace Fenwix::Launcher::Models

namespace Fenwix::Launcher::Registry {
namespace {

const HKEY HKCU = HKEY_CURRENT_USER;
const HKEY HKLM = HKEY_LOCAL_MACHINE;

// Derives the remaining fields from the id: "Editor" gives C:\Packages\Editor, HASH-Editor and
// Editor.exe. Uninstall is empty but present, which must not read back as absent.
InstalledPackage Expected(std::wstring id, std::wstring version, std::optional<std::wstring> startMenuName,
                          bool autoStart, std::optional<std::wstring> shutdownEvent) {
    InstalledPackage package;
    package.PackageId = id;
    package.Version = version;
    package.InstallDirectory = L"C:\\Packages\\" + id;
    package.ManifestHash = L"HASH-" + id;
    package.Launch = id + L".exe";
    package.Uninstall = L"";
    package.StartMenuName = std::move(startMenuName);
    package.AutoStart = autoStart;
    package.ShutdownEvent = std::move(shutdownEvent);
    return package;
}

// Dereferences the required texts without a check, so pass only packages that have them, such as
// those from Expected. The two optional texts are handed on as they are.
void Register(const InstalledPackage& package) {
    Settings::RegisterPackage(*package.PackageId, *package.Version, *package.InstallDirectory, *package.ManifestHash,
                              *package.Launch, *package.Uninstall, package.StartMenuName, package.AutoStart,
                              package.ShutdownEvent);
}

std::wstring PackageKey(const std::wstring& id) { return kPackagesKey + L"\\" + id; }

using PackageRegistrationTest = Tests::LauncherStateTest;

TEST_F(PackageRegistrationTest, WritesEveryValueWithItsType) {
    Register(Expected(L"Editor", L"2.1", L"Fenwix Editor", false, L"Editor-Shutdown"));
    const std::wstring key = PackageKey(L"Editor");
    const std::vector<std::wstring> order = {L"Version",   L"InstallDirectory", L"ManifestHash",  L"Launch",
                                             L"Uninstall", L"AutoStart",        L"StartMenuName", L"ShutdownEvent"};
    if (Tests::RegistryListsValuesInWriteOrder()) {
        EXPECT_EQ(Tests::ReadRegistryValueNames(HKCU, key), order);
    } else {
        EXPECT_THAT(Tests::ReadRegistryValueNames(HKCU, key), UnorderedElementsAreArray(order));
    }
    EXPECT_EQ(Tests::ReadRawRegistryValue(HKCU, key, L"Version"), (Tests::RawRegistryValue{REG_SZ, L"2.1"}));
    EXPECT_EQ(Tests::ReadRawRegistryValue(HKCU, key, L"Uninstall"), (Tests::RawRegistryValue{REG_SZ, L""}));
    EXPECT_EQ(Tests::ReadRawRegistryValue(HKCU, key, L"ShutdownEvent"),
              (Tests::RawRegistryValue{REG_SZ, L"Editor-Shutdown"}));
    EXPECT_EQ(Tests::ReadRegistryDword(HKCU, key, L"AutoStart"), DWORD{0});
    EXPECT_FALSE(Tests::RegistryKeyExists(HKLM, key));
}

TEST_F(PackageRegistrationTest, ReadsBackWhatWasRegistered) {
    const InstalledPackage package = Expected(L"Editor", L"2.1", L"Fenwix Editor", false, L"Editor-Shutdown");
    Register(package);
    EXPECT_THAT(Settings::GetInstalledPackages(), ElementsAre(package));
    EXPECT_EQ(Tests::ReadRegistryDword(HKCU, PackageKey(L"Editor"), L"AutoStart"), DWORD{0});
    // Registers the same id again, so this also shows that AutoStart is overwritten, from 0 to 1,
    // and not only written for a new key.
    Register(Expected(L"Editor", L"2.1", L"Fenwix Editor", true, L"Editor-Shutdown"));
    EXPECT_EQ(Tests::ReadRegistryDword(HKCU, PackageKey(L"Editor"), L"AutoStart"), DWORD{1});
}

TEST_F(PackageRegistrationTest, EmptyOrMissingStartMenuNameAndShutdownEventAreNotWritten) {
    Settings::RegisterPackage(L"Empty", L"1", L"D", L"H", L"L", L"U", std::wstring(), true, std::wstring());
    Settings::RegisterPackage(L"Missing", L"1", L"D", L"H", L"L", L"U", std::nullopt, true, std::nullopt);
    for (const wchar_t* id : {L"Empty", L"Missing"}) {
        EXPECT_THAT(Tests::ReadRegistryValueNames(HKCU, PackageKey(id)),
                    UnorderedElementsAreArray(std::vector<std::wstring>{
                        L"Version", L"InstallDirectory", L"ManifestHash", L"Launch", L"Uninstall", L"AutoStart"}));
    }
    const auto packages = Settings::GetInstalledPackages();
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0].StartMenuName, std::nullopt);
    EXPECT_EQ(packages[0].ShutdownEvent, std::nullopt);
}

TEST_F(PackageRegistrationTest, ReRegisteringKeepsValuesItDoesNotWrite) {
    Register(Expected(L"Editor", L"1.0", L"Fenwix Editor", true, L"Editor-Shutdown"));
    Tests::WriteRegistryString(HKCU, PackageKey(L"Editor"), L"Foreign", L"kept");
    // The empty name and the missing event are not written, and nothing is deleted either, so both
    // old texts survive next to the new version.
    Register(Expected(L"Editor", L"2.0", L"", true, std::nullopt));
    EXPECT_THAT(Settings::GetInstalledPackages(),
                ElementsAre(Expected(L"Editor", L"2.0", L"Fenwix Editor", true, L"Editor-Shutdown")));
    EXPECT_EQ(Tests::ReadRegistryString(HKCU, PackageKey(L"Editor"), L"Foreign"), L"kept");
}

TEST_F(PackageRegistrationTest, ListsPackagesInRegistryOrder) {
    for (const wchar_t* id : {L"Zeta", L"alpha", L"Mid"}) {
        Register(Expected(id, L"1", std::nullopt, true, std::nullopt));
    }
    std::vector<std::wstring> ids;
    for (const auto& package : Settings::GetInstalledPackages()) {
        ids.push_back(*package.PackageId);
    }
    // Compared with the registry's own listing and not with a fixed order, because the position of
    // "alpha" among the capitalised ids is up to the system.
    EXPECT_EQ(ids, Tests::ReadRegistrySubKeys(HKCU, kPackagesKey));
    EXPECT_EQ(ids.size(), 3u);
}

TEST_F(PackageRegistrationTest, AKeyWithoutValuesReadsBackAsItsIdOnly) {
    // The unrelated value is there only to create the key. The package must then equal a
    // default-constructed one with just its id set.
    Tests::WriteRegistryString(HKCU, PackageKey(L"Bare"), L"Unrelated", L"x");
    InstalledPackage bare;
    bare.PackageId = L"Bare";
    EXPECT_THAT(Settings::GetInstalledPackages(), ElementsAre(bare));
}

TEST_F(PackageRegistrationTest, ValuesOfAnotherTypeReadBackAsAbsent) {
    const std::wstring key = PackageKey(L"Odd");
    Tests::WriteRegistryDword(HKCU, key, L"Version", 3);
    // A text "0" is not read as a number, so AutoStart falls back to on and does not become off.
    Tests::WriteRegistryString(HKCU, key, L"AutoStart", L"0");
    // An expandable text is accepted and expanded when it is read, so the variable has to be set
    // before the packages are listed: %FENWIX_TEST_ROOT%\Odd becomes D:\Root\Odd.
    Tests::WriteRegistryString(HKCU, key, L"InstallDirectory", L"%FENWIX_TEST_ROOT%\\Odd", REG_EXPAND_SZ);
    ::SetEnvironmentVariableW(L"FENWIX_TEST_ROOT", L"D:\\Root");
    const auto packages = Settings::GetInstalledPackages();
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0].Version, std::nullopt);
    EXPECT_TRUE(packages[0].AutoStart);
    EXPECT_EQ(packages[0].InstallDirectory, L"D:\\Root\\Odd");
}

TEST_F(PackageRegistrationTest, TextsHoldingANulReadBackAsAbsent) {
    const std::wstring key = PackageKey(L"Nul");
    Tests::WriteRegistryString(HKCU, key, L"Version", std::wstring(L"1.0\0-evil", 9));
    Tests::WriteRegistryString(HKCU, key, L"Launch", std::wstring(L"app.exe\0 --evil", 15), REG_EXPAND_SZ);
    Tests::WriteRegistryString(HKCU, key, L"InstallDirectory", L"C:\\Packages\\Nul");
    const auto packages = Settings::GetInstalledPackages();
    ASSERT_EQ(packages.size(), 1u);
    // The whole value is dropped, not cut to "1.0", since a shortened text would pass for
    // something that was never stored. Other values of the same key are still read.
    EXPECT_EQ(packages[0].Version, std::nullopt);
    EXPECT_EQ(packages[0].Launch, std::nullopt);
    EXPECT_EQ(packages[0].InstallDirectory, L"C:\\Packages\\Nul");
}

TEST_F(PackageRegistrationTest, AutoStartIsOnForAnyNonZeroDword) {
    // The checks below go by position, so they rely on "Two" being listed before "Zero".
    Tests::WriteRegistryDword(HKCU, PackageKey(L"Two"), L"AutoStart", 2);
    Tests::WriteRegistryDword(HKCU, PackageKey(L"Zero"), L"AutoStart", 0);
    const auto packages = Settings::GetInstalledPackages();
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_TRUE(packages[0].AutoStart);
    EXPECT_FALSE(packages[1].AutoStart);
}

TEST_F(PackageRegistrationTest, NoPackagesKeyMeansNothingToListOrDelete) {
    EXPECT_TRUE(Settings::GetInstalledPackages().empty());
    EXPECT_NO_THROW(Settings::UnregisterPackage(L"Absent"));
    EXPECT_NO_THROW(Settings::DeletePackagesRegistryKey());
    // The calls above must not create the key as a side effect of looking for it.
    EXPECT_FALSE(Tests::RegistryKeyExists(HKCU, kPackagesKey));
}

TEST_F(PackageRegistrationTest, UnregisterDeletesOnlyThatPackageWithEverythingBelowIt) {
    Register(Expected(L"Keep", L"1", std::nullopt, true, std::nullopt));
    Register(Expected(L"Drop", L"1", std::nullopt, true, std::nullopt));
    // A nested key makes a plain key deletion fail, so the removal has to take the whole tree.
    Tests::WriteRegistryString(HKCU, PackageKey(L"Drop") + L"\\Nested", L"Value", L"x");
    Settings::UnregisterPackage(L"Drop");
    EXPECT_FALSE(Tests::RegistryKeyExists(HKCU, PackageKey(L"Drop")));
    EXPECT_THAT(Settings::GetInstalledPackages(),
                ElementsAre(Expected(L"Keep", L"1", std::nullopt, true, std::nullopt)));
}

TEST_F(PackageRegistrationTest, DeletePackagesRegistryKeyLeavesTheSettings) {
    // The setting sits in the launcher key, outside the packages key, and must outlive the removal
    // of all registrations.
    Tests::WriteRegistryDword(HKCU, kLauncherKey, L"RefreshInterval", 5);
    Register(Expected(L"A", L"1", std::nullopt, true, std::nullopt));
    Register(Expected(L"B", L"1", std::nullopt, true, std::nullopt));
    Settings::DeletePackagesRegistryKey();
    EXPECT_FALSE(Tests::RegistryKeyExists(HKCU, kPackagesKey));
    EXPECT_EQ(Settings::RefreshInterval(), 5);
}

TEST_F(PackageRegistrationTest, VirtualizedModeMovesRegistrationsToHklmAtTheNextCall) {
    Register(Expected(L"UserPackage", L"1", std::nullopt, true, std::nullopt));
    // Written between two calls in the same process, so the mode cannot have been read once and
    // kept; the next call already has to look in the other hive.
    Tests::WriteRegistryDword(HKLM, kLauncherKey, L"VirtualizedMode", 1);
    EXPECT_TRUE(Settings::GetInstalledPackages().empty());
    Register(Expected(L"MachinePackage", L"1", std::nullopt, true, std::nullopt));
    EXPECT_TRUE(Tests::RegistryKeyExists(HKLM, PackageKey(L"MachinePackage")));
    EXPECT_THAT(Settings::GetInstalledPackages(),
                ElementsAre(Expected(L"MachinePackage", L"1", std::nullopt, true, std::nullopt)));
    // In this mode both deletions work on HKEY_LOCAL_MACHINE, where no "UserPackage" exists. The
    // user's own registration therefore has to be there at the end.
    Settings::UnregisterPackage(L"UserPackage");
    Settings::DeletePackagesRegistryKey();
    EXPECT_FALSE(Tests::RegistryKeyExists(HKLM, kPackagesKey));
    EXPECT_TRUE(Tests::RegistryKeyExists(HKCU, PackageKey(L"UserPackage")));
}

TEST_F(PackageRegistrationTest, AnHklmValueDoesNotFillInAnHkcuRegistration) {
    // The same id is present in both hives. Reading uses one hive alone, so the version from the
    // other must not be merged in.
    Tests::WriteRegistryDword(HKCU, PackageKey(L"Split"), L"AutoStart", 0);
    Tests::WriteRegistryString(HKLM, PackageKey(L"Split"), L"Version", L"9");
    const auto packages = Settings::GetInstalledPackages();
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0].Version, std::nullopt);
}

TEST_F(PackageRegistrationTest, RejectsIdsThatNameAnotherKey) {
    Register(Expected(L"Keep", L"1", std::nullopt, true, std::nullopt));
    // An empty id would name the packages key itself, and deleting that would take every
    // registration with it. A backslash would reach into another key, so ids holding one are
    // refused as well.
    EXPECT_THROW(Settings::UnregisterPackage(L""), Base::ArgumentError);
    EXPECT_THROW(Settings::UnregisterPackage(L"Keep\\..\\"), Base::ArgumentError);
    EXPECT_THROW(Settings::RegisterPackage(L"A\\B", L"1", L"D", L"H", L"L", L"U", std::nullopt, true, std::nullopt),
                 Base::ArgumentError);
    EXPECT_EQ(Settings::GetInstalledPackages().size(), 1u);
}

TEST_F(PackageRegistrationTest, ALockedPackagesKeyIsASecurityError) {
    // Stays blocked until the test body ends, and is released before the fixture cleans up. Denied
    // access must surface as an error and not as an empty list, which would look like no packages
    // installed.
    const Tests::InaccessibleRegistryKey locked(HKCU, kPackagesKey);
    EXPECT_THROW((void)Settings::GetInstalledPackages(), Base::SecurityError);
    EXPECT_THROW(Settings::DeletePackagesRegistryKey(), Base::SecurityError);
}

}  // namespace
}  // namespace Fenwix::Launcher::Registry
