#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Registry/RegistryTestSupport.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Registry {
namespace {

namespace Settings = RegistrySettings;
using Tests::kLauncherKey;

// These are const rather than constexpr because the Windows macros cast integers to pointers,
// which a constant expression does not allow.
const HKEY HKCU = HKEY_CURRENT_USER;
const HKEY HKLM = HKEY_LOCAL_MACHINE;

// One registry value to write before a setting is read. The type matters only for texts, where it
// tells REG_SZ from REG_EXPAND_SZ; Store writes a number as a DWORD whatever the type says. Rows
// spell numbers as DWORD{1} because a plain int would need a narrowing conversion, which the
// variant's constructor rules out.
struct Stored {
    HKEY hive;
    const wchar_t* name;
    DWORD type;
    // A std::wstring for texts that hold NUL characters.
    std::variant<DWORD, const wchar_t*, std::wstring> data;
};

void Store(const Stored& value) {
    if (const auto* number = std::get_if<DWORD>(&value.data)) {
        Tests::WriteRegistryDword(value.hive, kLauncherKey, value.name, *number);
    } else if (const auto* text = std::get_if<std::wstring>(&value.data)) {
        // The std::wstring goes on with its full length, so characters after an embedded NUL still
        // reach the registry.
        Tests::WriteRegistryString(value.hive, kLauncherKey, value.name, *text, value.type);
    } else {
        // A plain pointer ends at its first NUL, which is enough for ordinary texts, including the
        // empty one.
        Tests::WriteRegistryString(value.hive, kLauncherKey, value.name, std::get<const wchar_t*>(value.data),
                                   value.type);
    }
}

using namespace std::string_literals;

// The quotes keep an empty text apart from an absent one: L"" becomes '' while nullopt becomes
// none.
std::wstring Describe(const std::optional<std::wstring>& text) { return text ? L"'" + *text + L"'" : L"none"; }
std::wstring Describe(std::int32_t number) { return std::to_wstring(number); }
// Without this overload a bool would be promoted to the integer one and show as 1 or 0.
std::wstring Describe(bool on) { return on ? L"on" : L"off"; }

// Taking the setting as a template argument turns each one into a plain function that returns
// text, whatever type the setting itself returns. That lets the rows keep them all in the same
// std::function type.
template <auto Setting>
std::wstring Read() {
    return Describe(Setting());
}

// One row of the table. The name becomes the last part of the test's name, so it must be unique
// and made of letters, digits and underscores. The read function runs only after the stored values
// are written.
struct SettingCase {
    const char* name;
    std::vector<Stored> stored;
    std::function<std::wstring()> read;
    const wchar_t* expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name for a failed
// parameter instead of its raw bytes.
void PrintTo(const SettingCase& value, std::ostream* out) { *out << value.name; }

// Rows that start with this value expect a CustomerId in HKCU to be passed over, even when HKLM
// holds none. It stands above the table because the rows copy it, and objects at namespace scope
// are initialised in the order of their definitions.
const Stored kVirtualized{HKLM, L"VirtualizedMode", REG_DWORD, DWORD{1}};

const SettingCase kSettingCases[] = {
    {"CustomerIdAbsent", {}, Read<&Settings::CustomerId>, L"none"},
    {"CustomerIdFromHklm", {{HKLM, L"CustomerId", REG_SZ, L"machine"}}, Read<&Settings::CustomerId>, L"'machine'"},
    {"CustomerIdHkcuWins",
     {{HKCU, L"CustomerId", REG_SZ, L"user"}, {HKLM, L"CustomerId", REG_SZ, L"machine"}},
     Read<&Settings::CustomerId>,
     L"'user'"},
    {"CustomerIdEmptyHkcuHidesHklm",
     {{HKCU, L"CustomerId", REG_SZ, L""}, {HKLM, L"CustomerId", REG_SZ, L"machine"}},
     Read<&Settings::CustomerId>,
     L"''"},
    {"CustomerIdWrongTypeInHkcuFallsBackToHklm",
     {{HKCU, L"CustomerId", REG_DWORD, DWORD{7}}, {HKLM, L"CustomerId", REG_SZ, L"machine"}},
     Read<&Settings::CustomerId>,
     L"'machine'"},
    {"CustomerIdVirtualizedIgnoresHkcu",
     {kVirtualized, {HKCU, L"CustomerId", REG_SZ, L"user"}},
     Read<&Settings::CustomerId>,
     L"none"},
    {"CustomerIdVirtualizedReadsHklm",
     {kVirtualized, {HKCU, L"CustomerId", REG_SZ, L"user"}, {HKLM, L"CustomerId", REG_SZ, L"machine"}},
     Read<&Settings::CustomerId>,
     L"'machine'"},
    {"UserIdFromHkcu", {{HKCU, L"UserId", REG_SZ, L"alice"}}, Read<&Settings::UserId>, L"'alice'"},
    {"UserIdNeverFromHklm", {{HKLM, L"UserId", REG_SZ, L"alice"}}, Read<&Settings::UserId>, L"none"},
    {"RefreshIntervalDefault", {}, Read<&Settings::RefreshInterval>, L"60"},
    {"RefreshIntervalFromHklm",
     {{HKLM, L"RefreshInterval", REG_DWORD, DWORD{15}}},
     Read<&Settings::RefreshInterval>,
     L"15"},
    {"RefreshIntervalHkcuWins",
     {{HKCU, L"RefreshInterval", REG_DWORD, DWORD{5}}, {HKLM, L"RefreshInterval", REG_DWORD, DWORD{15}}},
     Read<&Settings::RefreshInterval>,
     L"5"},
    {"RefreshIntervalStringInHkcuIsAbsent",
     {{HKCU, L"RefreshInterval", REG_SZ, L"30"}, {HKLM, L"RefreshInterval", REG_DWORD, DWORD{15}}},
     Read<&Settings::RefreshInterval>,
     L"15"},
    {"RefreshIntervalStringOnlyGivesDefault",
     {{HKCU, L"RefreshInterval", REG_SZ, L"30"}},
     Read<&Settings::RefreshInterval>,
     L"60"},
    {"RefreshIntervalAllBitsSetIsMinusOne",
     {{HKCU, L"RefreshInterval", REG_DWORD, DWORD{0xFFFFFFFF}}},
     Read<&Settings::RefreshInterval>,
     L"-1"},
    {"VirtualizedModeDefault", {}, Read<&Settings::VirtualizedMode>, L"off"},
    {"VirtualizedModeFromHklm", {kVirtualized}, Read<&Settings::VirtualizedMode>, L"on"},
    {"VirtualizedModeAnyNonZero",
     {{HKLM, L"VirtualizedMode", REG_DWORD, DWORD{2}}},
     Read<&Settings::VirtualizedMode>,
     L"on"},
    {"VirtualizedModeZero",
     {{HKLM, L"VirtualizedMode", REG_DWORD, DWORD{0}}},
     Read<&Settings::VirtualizedMode>,
     L"off"},
    {"VirtualizedModeNeverFromHkcu",
     {{HKCU, L"VirtualizedMode", REG_DWORD, DWORD{1}}},
     Read<&Settings::VirtualizedMode>,
     L"off"},
    {"VirtualizedModeStringIsAbsent",
     {{HKLM, L"VirtualizedMode", REG_SZ, L"1"}},
     Read<&Settings::VirtualizedMode>,
     L"off"},
    {"DownloadBaseUriFromHklm",
     {{HKLM, L"DownloadBaseUri", REG_SZ, L"https://cdn.example.test"}},
     Read<&Settings::DownloadBaseUri>,
     L"'https://cdn.example.test'"},
    {"DownloadBaseUriNeverFromHkcu",
     {{HKCU, L"DownloadBaseUri", REG_SZ, L"https://cdn.example.test"}},
     Read<&Settings::DownloadBaseUri>,
     L"none"},
    {"ApiBaseUriExpanded",
     {{HKLM, L"ApiBaseUri", REG_EXPAND_SZ, L"https://%FENWIX_TEST_HOST%/api"}},
     Read<&Settings::ApiBaseUri>,
     L"'https://service.example.test/api'"},
    {"ApiBaseUriNeverFromHkcu",
     {{HKCU, L"ApiBaseUri", REG_SZ, L"https://x.test"}},
     Read<&Settings::ApiBaseUri>,
     L"none"},
    // A NUL inside a text would make the text used differ from the text logged: the value is malformed.
    {"ApiBaseUriHoldingANulIsAbsent",
     {{HKLM, L"ApiBaseUri", REG_SZ, L"https://service.test\0.evil.test"s}},
     Read<&Settings::ApiBaseUri>,
     L"none"},
    {"ApiBaseUriExpandableHoldingANulIsAbsent",
     {{HKLM, L"ApiBaseUri", REG_EXPAND_SZ, L"https://%FENWIX_TEST_HOST%\0/evil"s}},
     Read<&Settings::ApiBaseUri>,
     L"none"},
    {"CustomerIdHoldingANulInHkcuFallsBackToHklm",
     {{HKCU, L"CustomerId", REG_SZ, L"user\0other"s}, {HKLM, L"CustomerId", REG_SZ, L"machine"}},
     Read<&Settings::CustomerId>,
     L"'machine'"},
    {"DownloadBaseUriExtraTerminatingNulsAreNoPartOfTheText",
     {{HKLM, L"DownloadBaseUri", REG_SZ, L"https://cdn.example.test\0\0"s}},
     Read<&Settings::DownloadBaseUri>,
     L"'https://cdn.example.test'"},
    {"SendInstalledVersionsDefault", {}, Read<&Settings::SendInstalledVersions>, L"on"},
    {"SendInstalledVersionsHkcuOffWins",
     {{HKCU, L"SendInstalledVersions", REG_DWORD, DWORD{0}}, {HKLM, L"SendInstalledVersions", REG_DWORD, DWORD{1}}},
     Read<&Settings::SendInstalledVersions>,
     L"off"},
    {"SendInstalledVersionsFromHklm",
     {{HKLM, L"SendInstalledVersions", REG_DWORD, DWORD{0}}},
     Read<&Settings::SendInstalledVersions>,
     L"off"},
    {"SendInstalledVersionsStringIsAbsent",
     {{HKCU, L"SendInstalledVersions", REG_SZ, L"0"}},
     Read<&Settings::SendInstalledVersions>,
     L"on"},
    {"DisableStartForUsersDefault", {}, Read<&Settings::DisableStartForUsers>, L"off"},
    {"DisableStartForUsersFromHklm",
     {{HKLM, L"DisableStartForUsers", REG_DWORD, DWORD{1}}},
     Read<&Settings::DisableStartForUsers>,
     L"on"},
    {"DisableStartForUsersNeverFromHkcu",
     {{HKCU, L"DisableStartForUsers", REG_DWORD, DWORD{1}}},
     Read<&Settings::DisableStartForUsers>,
     L"off"},
    {"UsePowerShellShortcutsDefault", {}, Read<&Settings::UsePowerShellShortcuts>, L"off"},
    {"UsePowerShellShortcutsFromHklm",
     {{HKLM, L"UsePowerShellShortcuts", REG_DWORD, DWORD{1}}},
     Read<&Settings::UsePowerShellShortcuts>,
     L"on"},
    {"UsePowerShellShortcutsNeverFromHkcu",
     {{HKCU, L"UsePowerShellShortcuts", REG_DWORD, DWORD{1}}},
     Read<&Settings::UsePowerShellShortcuts>,
     L"off"},
};

// The parameter comes through WithParamInterface because LauncherStateTest is already a test
// fixture; TestWithParam would bring in a second Test base.
class SettingRead : public Tests::LauncherStateTest, public ::testing::WithParamInterface<SettingCase> {
protected:
    void SetUp() override {
        LauncherStateTest::SetUp();
        ::SetEnvironmentVariableW(L"FENWIX_TEST_HOST", L"service.example.test");
    }
};

TEST_P(SettingRead, FollowsItsHiveRuleAndDefault) {
    // Rows with nothing stored skip this loop and so check the setting's default.
    for (const auto& value : GetParam().stored) {
        Store(value);
    }
    EXPECT_EQ(Tests::Narrow(GetParam().read()), Tests::Narrow(GetParam().expected));
}

// Names each test after its row instead of its index, so a single case can be picked with a filter
// such as *CustomerIdAbsent.
INSTANTIATE_TEST_SUITE_P(Settings, SettingRead, ::testing::ValuesIn(kSettingCases),
                         [](const auto& info) { return std::string(info.param.name); });

using SettingsTest = Tests::LauncherStateTest;

TEST_F(SettingsTest, TextHoldingANulIsIgnoredAndReportedWithoutTheNul) {
    std::vector<std::wstring> reports;
    Settings::SetMalformedValueReport([&reports](const std::wstring& message) { reports.push_back(message); });
    Tests::WriteRegistryString(HKLM, kLauncherKey, L"ApiBaseUri", L"https://service.test\0.evil.test"s);

    EXPECT_EQ(Settings::ApiBaseUri(), std::nullopt);

    Settings::SetMalformedValueReport(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              L"Ignoring registry value 'ApiBaseUri' of 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Fenwix\\Launcher': "
              L"its text holds a NUL character");
    EXPECT_EQ(Settings::ApiBaseUri(), std::nullopt) << "without a report the value still counts as absent";
}

// Guards against caching: each write must show at the very next read, first as 60 turning into 10,
// then as the mode going on and off again.
TEST_F(SettingsTest, ReadsAChangedValueAtTheNextCall) {
    EXPECT_EQ(Settings::RefreshInterval(), 60);
    Tests::WriteRegistryDword(HKCU, kLauncherKey, L"RefreshInterval", 10);
    EXPECT_EQ(Settings::RefreshInterval(), 10);
    Tests::WriteRegistryDword(HKLM, kLauncherKey, L"VirtualizedMode", 1);
    EXPECT_TRUE(Settings::VirtualizedMode());
    Tests::WriteRegistryDword(HKLM, kLauncherKey, L"VirtualizedMode", 0);
    EXPECT_FALSE(Settings::VirtualizedMode());
}

// Paths are relative to SOFTWARE\Fenwix. "Launcher\Deep\Er\Name" reads the value Name of the key
// Launcher\Deep\Er, and "Top", having no backslash, reads a value of SOFTWARE\Fenwix itself.
TEST_F(SettingsTest, GetValueSplitsThePathAtItsLastBackslash) {
    Tests::WriteRegistryString(HKCU, L"SOFTWARE\\Fenwix", L"Top", L"top");
    Tests::WriteRegistryString(HKLM, L"SOFTWARE\\Fenwix\\Launcher\\Deep\\Er", L"Name", L"deep");
    EXPECT_EQ(Settings::GetValue<std::wstring>(L"Top"), L"top");
    // This value exists only in HKLM, so a call without a hive must go on to it after finding
    // nothing in HKCU.
    EXPECT_EQ(Settings::GetValue<std::wstring>(L"Launcher\\Deep\\Er\\Name"), L"deep");
    // A missing value and a missing key both give nullopt rather than an error.
    EXPECT_EQ(Settings::GetValue<std::wstring>(L"Launcher\\Deep\\Er\\Missing"), std::nullopt);
    EXPECT_EQ(Settings::GetValue<std::wstring>(L"Launcher\\NoSuchKey\\Name"), std::nullopt);
}

TEST_F(SettingsTest, GetValueWithAHiveReadsOnlyThatHive) {
    Tests::WriteRegistryDword(HKLM, kLauncherKey, L"Number", 3);
    // Naming a hive switches the fallback off: the 3 in HKLM stays invisible here, though the call
    // without a hive finds it.
    EXPECT_EQ(Settings::GetValue<std::int32_t>(L"Launcher\\Number", HKCU), std::nullopt);
    EXPECT_EQ(Settings::GetValue<std::int32_t>(L"Launcher\\Number", HKLM), 3);
    EXPECT_EQ(Settings::GetValue<std::int32_t>(L"Launcher\\Number"), 3);
    // The requested type must match the stored one; a DWORD is not turned into text.
    EXPECT_EQ(Settings::GetValue<std::wstring>(L"Launcher\\Number"), std::nullopt);
}

// No key is created beforehand, so SetValue has to make both missing levels, New and Key.
TEST_F(SettingsTest, SetValueCreatesTheKeyAndWritesDwordOrString) {
    const std::wstring key = kLauncherKey + L"\\New\\Key";
    // Negative numbers are stored as their two's complement bits: -2 becomes 0xFFFFFFFE and must
    // read back as -2.
    Settings::SetValue(HKCU, key, L"Count", -2);
    Settings::SetValue(HKCU, key, L"Text", std::wstring(L"%TEMP%"));
    Settings::SetValue(HKCU, key, L"Empty", std::wstring());
    EXPECT_EQ(Tests::ReadRegistryDword(HKCU, key, L"Count"), DWORD{0xFFFFFFFE});
    // The raw read shows that the text is stored as REG_SZ; as REG_EXPAND_SZ the later read would
    // return the expanded folder. The extra parentheses keep the macro from splitting its
    // arguments at the comma inside the braces.
    EXPECT_EQ(Tests::ReadRawRegistryValue(HKCU, key, L"Text"), (Tests::RawRegistryValue{REG_SZ, L"%TEMP%"}));
    EXPECT_EQ(Tests::ReadRegistryString(HKCU, key, L"Empty"), L"");
    EXPECT_EQ(Settings::ReadFromRegistry<std::int32_t>(HKCU, key, L"Count"), -2);
    EXPECT_EQ(Settings::ReadFromRegistry<std::wstring>(HKCU, key, L"Text"), L"%TEMP%");
    EXPECT_FALSE(Tests::RegistryKeyExists(HKLM, key));
}

TEST_F(SettingsTest, SetValueRejectsAMissingString) {
    EXPECT_THROW(Settings::SetValue(HKCU, kLauncherKey, L"Text", std::nullopt), Base::ArgumentError);
    // The argument must be rejected before the key is created, so a failed call leaves no trace.
    EXPECT_FALSE(Tests::RegistryKeyExists(HKCU, kLauncherKey));
}

// Denied access must not pass for an absent value: RefreshInterval has to throw here, not return
// its default of 60. The key stays locked for as long as the local object lives.
TEST_F(SettingsTest, AKeyWithoutReadRightsIsASecurityError) {
    const Tests::InaccessibleRegistryKey locked(HKCU, kLauncherKey);
    EXPECT_THROW((void)Settings::ReadFromRegistry<std::int32_t>(HKCU, kLauncherKey, L"RefreshInterval"),
                 Base::SecurityError);
    EXPECT_THROW((void)Settings::RefreshInterval(), Base::SecurityError);
    EXPECT_THROW(Settings::SetValue(HKCU, kLauncherKey, L"RefreshInterval", 5), Base::SecurityError);
}

TEST_F(SettingsTest, OtherRegistryFailuresAreIoErrorsWithTheWindowsErrorInside) {
    // Windows limits a key name to 255 characters, so 300 makes the key's creation fail for a
    // reason other than missing rights.
    const std::wstring tooLong(300, L'k');
    try {
        Settings::SetValue(HKCU, kLauncherKey + L"\\" + tooLong, L"Name", 1);
        // FAIL returns from the test rather than throwing, so the handler below does not catch it.
        FAIL() << "no error";
    } catch (const Base::IoError& error) {
        try {
            // This throws the inner exception if there is one; otherwise it simply returns and the
            // next line fails the test.
            std::rethrow_if_nested(error);
            FAIL() << "no inner error";
        } catch (const Base::Win32ContextException& inner) {
            EXPECT_EQ(inner.ErrorCode(), ERROR_INVALID_PARAMETER);
        }
    }
}

}  // namespace
}  // namespace Fenwix::Launcher::Registry
