#include <windows.h>
#include <aclapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/System/SystemInformation.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/Registry.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::System {
namespace {

using namespace Fenwix::Launcher::Tests;
using ::testing::EndsWith;
namespace Registry = Win32::Registry;

constexpr wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kInternationalKey[] = L"Control Panel\\International";
constexpr wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";
// Ends with a backslash because RegisterAppPath appends the program's file name.
constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr wchar_t kUserChoiceKey[] =
    L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";
constexpr wchar_t kClickToRunKey[] = L"SOFTWARE\\Microsoft\\Office\\ClickToRun\\Configuration";
// The version is the default value of this key, so the tests write it under an empty name.
constexpr wchar_t kOfficeProductVersionKey[] = L"SOFTWARE\\Microsoft\\Office\\16.0\\Common\\ProductVersion";

using StoredValue = std::optional<Registry::RawValue>;

// Builds the bytes as the registry stores a string, with the terminating null: "ab" gives 6 bytes.
// Passing REG_BINARY keeps the same bytes under a type that is no string, which shows whether a
// reader checks the type.
Registry::RawValue Text(std::wstring_view text, DWORD type = REG_SZ) {
    const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
    Registry::RawValue value{type, std::vector<BYTE>(bytes, bytes + text.size() * sizeof(wchar_t))};
    value.data.insert(value.data.end(), sizeof(wchar_t), 0);
    return value;
}

Registry::RawValue Number(DWORD number) {
    Registry::RawValue value{REG_DWORD, std::vector<BYTE>(sizeof(number))};
    std::memcpy(value.data.data(), &number, sizeof(number));
    return value;
}

// Serves both the change and its undo: a value that did not exist before was recorded as none, so
// undoing it deletes the value again.
void Apply(HKEY key, const std::wstring& name, const StoredValue& value) {
    if (value) {
        Registry::WriteValue(key, name, *value);
    } else {
        Registry::DeleteValue(key, name);
    }
}

// Tries the path one level deeper each time and returns the first prefix that cannot be opened.
// With "SOFTWARE\Microsoft" present and "Office" absent, the ClickToRun path gives
// "SOFTWARE\Microsoft\Office". Call it only for a path that does not exist: the whole path is
// returned without being tried, and SetValue later deletes the result with everything below it.
std::wstring TopmostMissingKey(HKEY root, const std::wstring& path) {
    for (std::size_t end = path.find(L'\\');; end = path.find(L'\\', end + 1)) {
        const std::wstring prefix = path.substr(0, end);
        // At the last level find returns npos, substr takes the whole path, and the loop ends
        // here.
        if (end == std::wstring::npos || !Registry::OpenKey(root, prefix)) {
            return prefix;
        }
    }
}

std::vector<BYTE> ReadDiscretionaryAcl(HKEY key) {
    DWORD size = 0;
    ::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> descriptor(size);
    Base::ThrowIfFailed(::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size),
                        L"RegGetKeySecurity");
    return descriptor;
}

void DenyEveryoneReading(HKEY key) {
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    Base::ThrowIfFailed(::GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &current,
                                          nullptr, &descriptor),
                        L"GetSecurityInfo");
    Win32::UniqueLocalMemory descriptorOwner(descriptor);
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(everyone);
    if (!::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize)) {
        Base::ThrowLastError(L"CreateWellKnownSid");
    }
    EXPLICIT_ACCESSW deny{};
    deny.grfAccessPermissions = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;
    deny.grfAccessMode = DENY_ACCESS;
    deny.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    deny.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    deny.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
    PACL updated = nullptr;
    Base::ThrowIfFailed(::SetEntriesInAclW(1, &deny, current, &updated), L"SetEntriesInAclW");
    Win32::UniqueLocalMemory updatedOwner(updated);
    Base::ThrowIfFailed(
        ::SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, updated, nullptr),
        L"SetSecurityInfo");
}

// Changes a test makes to the machine's real registry, undone in reverse order at its end: keys it
// created are deleted, values and permissions it changed get their former state back.
class RegistryChanges {
public:
    // None removes the value.
    void SetValue(HKEY root, const std::wstring& path, const std::wstring& name, const StoredValue& value) {
        // Read access is for the former value, write access for the new one. Three cases follow:
        // the key exists, the key has to be created, or a value is to be removed from a key that
        // is absent, where nothing is left to do.
        auto key = Registry::OpenKey(root, path, KEY_READ | KEY_SET_VALUE);
        if (key) {
            // The former value is read while the entry is built, before Apply overwrites it. The
            // entry captures copies and opens the key again when it runs, because this handle is
            // closed when SetValue returns.
            undo_.push_back([root, path, name, former = Registry::QueryValue(key.get(), name)] {
                const auto restored = Registry::OpenKey(root, path, KEY_SET_VALUE);
                Apply(restored.get(), name, former);
            });
        } else if (value) {
            // The topmost absent key has to be found before CreateKey creates the whole path.
            // Deleting from there also removes the parents that were created on the way, not just
            // the last key.
            undo_.push_back([root, top = TopmostMissingKey(root, path)] { Registry::DeleteTree(root, top); });
            key = Registry::CreateKey(root, path);
        }
        if (key) {
            Apply(key.get(), name, value);
        }
    }

    // For keys that hold values only.
    void RemoveKey(HKEY root, const std::wstring& path) {
        // The values are copied into memory first, since the undo has to write them back after the
        // key is gone.
        std::vector<std::pair<std::wstring, Registry::RawValue>> values;
        {
            const auto key = Registry::OpenKey(root, path);
            if (!key) {
                return;
            }
            // A key with sub-keys is left as it is and the test is marked as failed, because the
            // undo could not bring the sub-keys back.
            if (!Registry::EnumerateSubKeys(key.get()).empty()) {
                ADD_FAILURE() << "RemoveKey restores values only, and this key has sub-keys";
                return;
            }
            for (const auto& name : Registry::EnumerateValueNames(key.get())) {
                // The name was listed a moment ago from the same open key, so the value is taken
                // to exist.
                values.emplace_back(name, *Registry::QueryValue(key.get(), name));
            }
        }
        undo_.push_back([root, path, values] {
            const auto key = Registry::CreateKey(root, path);
            for (const auto& [name, value] : values) {
                Registry::WriteValue(key.get(), name, value);
            }
        });
        // Runs after the block above has closed the handle and the undo entry is in place.
        Registry::DeleteTree(root, path);
    }

    void DenyReading(HKEY root, const std::wstring& path) {
        const auto key = Registry::OpenKey(root, path, READ_CONTROL | WRITE_DAC);
        undo_.push_back([root, path, former = ReadDiscretionaryAcl(key.get())] {
            const auto restored = Registry::OpenKey(root, path, READ_CONTROL | WRITE_DAC);
            Base::ThrowIfFailed(
                ::RegSetKeySecurity(restored.get(), DACL_SECURITY_INFORMATION, const_cast<BYTE*>(former.data())),
                L"RegSetKeySecurity");
        });
        DenyEveryoneReading(key.get());
    }

    // Has to be called, as the class has no destructor that would do it; SystemInformationTest
    // calls it in TearDown.
    void UndoAll() {
        // The newest change is undone first. A key that was created and then denied gets its
        // permissions back before DeleteTree has to list it, and a value set twice goes through
        // its first new content back to its former one.
        for (; !undo_.empty(); undo_.pop_back()) {
            // A failing entry is reported and still removed, so the older changes are undone as
            // well.
            try {
                undo_.back()();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "Could not undo a registry change: " << error.what();
            }
        }
    }

private:
    // Each entry holds its own copies of path, name and former content, and depends on no open
    // handle.
    std::vector<std::function<void()>> undo_;
};

// A version resource built block by block: each block is its length, its value's length, its type
// (1 text, 0 binary), its key, then its value and its children, each aligned to four bytes.
void AlignToFourBytes(std::vector<BYTE>& bytes) { bytes.resize((bytes.size() + 3) & ~std::size_t{3}); }

// Writes the text as UTF-16 with its terminating null, the form that both keys and text values
// have in a version resource.
void AppendText(std::vector<BYTE>& bytes, std::wstring_view text) {
    const auto* start = reinterpret_cast<const BYTE*>(text.data());
    bytes.insert(bytes.end(), start, start + text.size() * sizeof(wchar_t));
    bytes.insert(bytes.end(), sizeof(wchar_t), 0);
}

// Returns one block with its children nested inside. The value length is passed in because its
// unit depends on the type: characters with the null for text, bytes for binary data. Offsets are
// aligned from the start of the block, which holds inside a parent too, since the parent puts each
// child at a multiple of four.
std::vector<BYTE> Block(std::wstring_view key, WORD type, WORD valueLength, const std::vector<BYTE>& value,
                        const std::vector<std::vector<BYTE>>& children = {}) {
    // Leaves room for the three header words, which are filled in last, when the total length is
    // known.
    std::vector<BYTE> bytes(3 * sizeof(WORD));
    AppendText(bytes, key);
    AlignToFourBytes(bytes);
    bytes.insert(bytes.end(), value.begin(), value.end());
    for (const auto& child : children) {
        AlignToFourBytes(bytes);
        bytes.insert(bytes.end(), child.begin(), child.end());
    }
    // For the key "FileVersion" with the text "7.0.1": 6 header bytes and 24 key bytes make 30,
    // aligned to 32, and 12 value bytes make a length of 44 with a value length of 6. Padding
    // after a child counts for the parent, not for the child. Lengths are 16-bit, so a block has
    // to stay below 64 KB.
    const WORD header[3] = {static_cast<WORD>(bytes.size()), valueLength, type};
    std::memcpy(bytes.data(), header, sizeof(header));
    return bytes;
}

struct StringTable {
    // Eight hexadecimal digits, language before code page: "040904B0" is language 0x0409 with code
    // page 0x04B0, which is 1200.
    std::wstring translation;
    std::vector<std::pair<std::wstring, std::wstring>> strings;
};

// What a test program's version resource contains. Translations and tables are independent of each
// other, so a layout can name a translation for which it has no table.
struct VersionResourceLayout {
    // Language and code page pairs of "\VarFileInfo\Translation"; none leaves VarFileInfo out.
    std::optional<std::vector<std::pair<WORD, WORD>>> translations;
    std::vector<StringTable> tables;
};

std::vector<BYTE> BuildStringFileInfo(const std::vector<StringTable>& tables) {
    std::vector<std::vector<BYTE>> tableBlocks;
    for (const auto& table : tables) {
        std::vector<std::vector<BYTE>> strings;
        for (const auto& [name, text] : table.strings) {
            std::vector<BYTE> value;
            AppendText(value, text);
            // Counted in characters with the null: "B0" gives 3, although the value takes 6 bytes.
            strings.push_back(Block(name, 1, static_cast<WORD>(text.size() + 1), value));
        }
        // A table has no value of its own, only its strings as children.
        tableBlocks.push_back(Block(table.translation, 1, 0, {}, strings));
    }
    return Block(L"StringFileInfo", 1, 0, {}, tableBlocks);
}

std::vector<BYTE> BuildVarFileInfo(const std::vector<std::pair<WORD, WORD>>& translations) {
    std::vector<BYTE> pairs;
    for (const auto& [language, codePage] : translations) {
        // The language comes first in memory: 0x0409 with 1200 is stored as the bytes 09 04 B0 04.
        const WORD entry[2] = {language, codePage};
        pairs.insert(pairs.end(), reinterpret_cast<const BYTE*>(entry), reinterpret_cast<const BYTE*>(entry + 2));
    }
    // Binary data, so the length is in bytes: 4 for each pair.
    return Block(L"VarFileInfo", 1, 0, {}, {Block(L"Translation", 0, static_cast<WORD>(pairs.size()), pairs)});
}

std::vector<BYTE> BuildVersionResource(const VersionResourceLayout& layout) {
    std::vector<std::vector<BYTE>> sections{BuildStringFileInfo(layout.tables)};
    if (layout.translations) {
        sections.push_back(BuildVarFileInfo(*layout.translations));
    }
    VS_FIXEDFILEINFO fixed{};
    fixed.dwSignature = VS_FFI_SIGNATURE;
    fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    fixed.dwFileVersionMS = MAKELONG(0, 9);
    const auto* fixedBytes = reinterpret_cast<const BYTE*>(&fixed);
    return Block(L"VS_VERSION_INFO", 0, sizeof(fixed), std::vector<BYTE>(fixedBytes, fixedBytes + sizeof(fixed)),
                 sections);
}

// TRUE drops the pending changes. It runs when an exception leaves StampVersionResource before the
// update is written.
void DiscardResourceUpdate(HANDLE update) noexcept { ::EndUpdateResourceW(update, TRUE); }
using UniqueResourceUpdate = Win32::UniqueResource<Win32::PointerTraits<HANDLE, &DiscardResourceUpdate>>;

void StampVersionResource(const std::wstring& program, std::vector<BYTE> resource) {
    // FALSE keeps the resources the program already has.
    UniqueResourceUpdate update(::BeginUpdateResourceW(program.c_str(), FALSE));
    if (!update) {
        Base::ThrowLastError(L"BeginUpdateResourceW");
    }
    if (!::UpdateResourceW(update.get(), RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO),
                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), resource.data(),
                           static_cast<DWORD>(resource.size()))) {
        Base::ThrowLastError(L"UpdateResourceW");
    }
    // Only this call writes the resource into the program. release gives up the handle first, so
    // that the owner does not end the same update a second time.
    if (!::EndUpdateResourceW(update.release(), FALSE)) {
        Base::ThrowLastError(L"EndUpdateResourceW");
    }
}

// The single translation (0x0409, 1200) leads straight to the table "040904B0", so the text is
// found at the first attempt.
VersionResourceLayout WithFileVersion(std::wstring version) {
    return {{{{0x0409, 1200}}}, {{L"040904B0", {{L"FileVersion", std::move(version)}}}}};
}

std::string Describe(const std::vector<Reports::BrowserInfo>& browsers) {
    std::string text;
    for (const auto& browser : browsers) {
        text += (text.empty() ? "" : ", ") + Base::Text::ToUtf8(browser.Name.value_or(L"<none>")) + " " +
                Base::Text::ToUtf8(browser.Version.value_or(L"<none>")) + (browser.IsDefault ? " default" : "");
    }
    return text;
}

// Continues after each match, so overlapping ones are not counted: "aa" is in "aaaa" twice. The
// part must not be empty, or the search would stay at the same place forever.
std::size_t CountOccurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

class SystemInformationTest : public LauncherStateTest {
protected:
    // gtest also calls this after a failed assertion in the test body, so the machine's registry
    // is restored then too. It runs before directory_ is destroyed, so the App Paths entries are
    // undone while the programs they name still exist.
    void TearDown() override {
        registry_.UndoAll();
        LauncherStateTest::TearDown();
    }

    // A copy of a program without resources, with the given version resource stamped on it (none:
    // left without one).
    std::wstring MakeProgram(const std::wstring& fileName, const std::optional<VersionResourceLayout>& layout) {
        // The copy gets the requested file name in the test's own folder; an earlier copy of that
        // name is replaced.
        const std::wstring path = directory_.File(fileName);
        const std::wstring source = Win32::JoinPath(TestBinaryDirectory(), L"NoVersionProgram.exe");
        if (!::CopyFileW(source.c_str(), path.c_str(), FALSE)) {
            Base::ThrowLastError(L"CopyFileW");
        }
        if (layout) {
            StampVersionResource(path, BuildVersionResource(*layout));
        }
        return path;
    }

    // The program's path is the key's default value, hence the empty name. None removes that value
    // but leaves an existing key in place.
    void RegisterAppPath(const std::wstring& executable, const StoredValue& path) {
        registry_.SetValue(HKEY_LOCAL_MACHINE, kAppPathsKey + executable, L"", path);
    }

    void InstallBrowser(const std::wstring& executable, const std::wstring& version) {
        RegisterAppPath(executable, Text(MakeProgram(executable, WithFileVersion(version))));
    }

    // Firefox is registered first, yet the tests expect Chrome, Edge, Firefox, so the expected
    // order cannot come from the order of installing.
    void InstallAllBrowsers() {
        InstallBrowser(L"firefox.exe", L"3.3");
        InstallBrowser(L"chrome.exe", L"1.1");
        InstallBrowser(L"msedge.exe", L"2.2");
    }

    void SetDefaultProgId(const StoredValue& progId) {
        registry_.SetValue(HKEY_CURRENT_USER, kUserChoiceKey, L"ProgId", progId);
    }

    // Tests make their registry changes through this member, since only what it has recorded is
    // undone.
    RegistryChanges registry_;
    TemporaryDirectory directory_;
};

// Facts read from one registry value.
struct RegistryFact {
    // Becomes part of the gtest test name, so it may hold letters, digits and underscores only.
    const char* name;
    std::wstring (*get)();
    HKEY root;
    const wchar_t* path;
    const wchar_t* value;
    // The start of the warning that is logged when the value cannot be read.
    const wchar_t* warningPrefix;
    // The answer after a failed read.
    const wchar_t* fallback;
};

const RegistryFact kArchitecture{"Architecture",
                                 SystemInformation::GetWindowsArchitecture,
                                 HKEY_LOCAL_MACHINE,
                                 kEnvironmentKey,
                                 L"PROCESSOR_ARCHITECTURE",
                                 L"Failed to detect Windows architecture: ",
                                 L"unknown"};
const RegistryFact kLanguage{"Language",    SystemInformation::GetSystemLanguage,  HKEY_CURRENT_USER, kInternationalKey,
                             L"LocaleName", L"Failed to detect system language: ", L"unknown"};
const RegistryFact kDeviceId{"DeviceId",     SystemInformation::GetDeviceId,  HKEY_LOCAL_MACHINE, kCryptographyKey,
                             L"MachineGuid", L"Failed to detect device ID: ", L"unknown"};
const RegistryFact kWindowsBuild{
    "WindowsVersion",      SystemInformation::GetWindowsVersion,  HKEY_LOCAL_MACHINE, kCurrentVersionKey,
    L"CurrentBuildNumber", L"Failed to detect Windows version: ", L"unknown"};
const RegistryFact kOfficeVersion{
    "OfficeVersion",    [] { return SystemInformation::GetOffice365Version().value_or(L"<none>"); },
    HKEY_LOCAL_MACHINE, kClickToRunKey,
    L"VersionToReport", L"Failed to detect Office 365 version: ",
    L"<none>"};

std::string FactName(const RegistryFact& fact) { return fact.name; }

// --- the values of the Win10 prefix

TEST_F(SystemInformationTest, ArchitectureIsThatOfTheMachineEnvironment) {
    EXPECT_EQ(SystemInformation::GetWindowsArchitecture(), L"AMD64");
}

TEST_F(SystemInformationTest, LanguageIsTheUsersLocaleName) {
    // Read by the tests' own registry helper, so the expected text does not depend on the code
    // under test.
    const auto stored = ReadRegistryString(HKEY_CURRENT_USER, kInternationalKey, L"LocaleName");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(SystemInformation::GetSystemLanguage(), *stored);
}

TEST_F(SystemInformationTest, DeviceIdIsTheMachineGuid) {
    const auto stored = ReadRegistryString(HKEY_LOCAL_MACHINE, kCryptographyKey, L"MachineGuid");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(SystemInformation::GetDeviceId(), *stored);
}

TEST_F(SystemInformationTest, WindowsVersionJoinsMajorMinorAndBuild) {
    const auto major = ReadRegistryDword(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentMajorVersionNumber");
    const auto minor = ReadRegistryDword(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentMinorVersionNumber");
    const auto build = ReadRegistryString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuildNumber");
    ASSERT_TRUE(major && minor && build);
    // Two numbers and a text are joined with dots: 10, 0 and "19045" give "10.0.19045".
    EXPECT_EQ(SystemInformation::GetWindowsVersion(),
              std::to_wstring(*major) + L"." + std::to_wstring(*minor) + L"." + *build);
}

TEST_F(SystemInformationTest, LauncherVersionIsTheFourPartVersionOfTheProgram) {
    // Has to change together with the program's version, as does the same text in
    // ReadsTheLaunchersOwnFileVersionText.
    EXPECT_EQ(SystemInformation::GetLauncherVersion(), L"1.0.0.30");
}

TEST_F(SystemInformationTest, NoBrowserOrOfficeIsInstalledInAFreshPrefix) {
    // Needs a machine without these browsers and without Office; an installed one makes this test
    // fail.
    EXPECT_EQ(Describe(SystemInformation::GetInstalledBrowsers()), "");
    EXPECT_EQ(SystemInformation::GetOffice365Version(), std::nullopt);
}

// --- how a stored value becomes a fact

struct ValueCase {
    const char* name;
    // None removes the value before the fact is asked for.
    StoredValue value;
    const wchar_t* expected;
};

class StoredTextFact : public SystemInformationTest,
                       public ::testing::WithParamInterface<std::tuple<RegistryFact, ValueCase>> {};

TEST_P(StoredTextFact, IsTheStringAsStoredOrUnknown) {
    // The variable set next exists in this process only; the "Expandable" case refers to it and
    // shows that REG_EXPAND_SZ text is expanded.
    const auto& [fact, stored] = GetParam();
    ::SetEnvironmentVariableW(L"FENWIX_TEST_FACT", L"expanded");
    registry_.SetValue(fact.root, fact.path, fact.value, stored.value);
    EXPECT_EQ(fact.get(), stored.expected);
    // An unusable value is an ordinary "unknown" and no failed read, so no warning may be logged.
    EXPECT_EQ(CountOccurrences(ReadTodaysLog(), "Failed to detect"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredTextFact,
    ::testing::Combine(
        ::testing::Values(kArchitecture, kLanguage, kDeviceId),
        ::testing::Values(ValueCase{"Padded", Text(L" de-DE "), L" de-DE "},
                          ValueCase{"Expandable", Text(L"%FENWIX_TEST_FACT%-x", REG_EXPAND_SZ), L"expanded-x"},
                          ValueCase{"Empty", Text(L""), L"unknown"}, ValueCase{"Blank", Text(L" \t\u00a0"), L"unknown"},
                          ValueCase{"Dword", Number(7), L"unknown"},
                          ValueCase{"Binary", Text(L"AMD64", REG_BINARY), L"unknown"},
                          ValueCase{"Missing", std::nullopt, L"unknown"})),
    [](const auto& info) { return FactName(std::get<0>(info.param)) + std::get<1>(info.param).name; });

struct WindowsVersionCase {
    const char* name;
    StoredValue major;
    StoredValue minor;
    StoredValue build;
    const wchar_t* expected;
};

class StoredWindowsVersion : public SystemInformationTest, public ::testing::WithParamInterface<WindowsVersionCase> {};

TEST_P(StoredWindowsVersion, NeedsTwoDwordsAndABuildText) {
    const auto& stored = GetParam();
    // All three values are set in each case, so the result does not depend on the version of the
    // machine.
    registry_.SetValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentMajorVersionNumber", stored.major);
    registry_.SetValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentMinorVersionNumber", stored.minor);
    registry_.SetValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuildNumber", stored.build);
    EXPECT_EQ(SystemInformation::GetWindowsVersion(), stored.expected);
    EXPECT_EQ(CountOccurrences(ReadTodaysLog(), "Failed to detect"), 0u);
}

// The major and minor version must be DWORDs and the build must be text; the right content under
// the other type is refused. "BuildAsStored" shows that the build is not trimmed: 6, 3 and " 9600
// " give "6.3. 9600 ".
INSTANTIATE_TEST_SUITE_P(
    Values, StoredWindowsVersion,
    ::testing::Values(WindowsVersionCase{"Complete", Number(10), Number(0), Text(L"26100"), L"10.0.26100"},
                      WindowsVersionCase{"BuildAsStored", Number(6), Number(3), Text(L" 9600 "), L"6.3. 9600 "},
                      WindowsVersionCase{"MajorAsString", Text(L"10"), Number(0), Text(L"26100"), L"unknown"},
                      WindowsVersionCase{"MinorAsString", Number(10), Text(L"0"), Text(L"26100"), L"unknown"},
                      WindowsVersionCase{"MajorMissing", std::nullopt, Number(0), Text(L"26100"), L"unknown"},
                      WindowsVersionCase{"BuildEmpty", Number(10), Number(0), Text(L""), L"unknown"},
                      WindowsVersionCase{"BuildBlank", Number(10), Number(0), Text(L"  "), L"unknown"},
                      WindowsVersionCase{"BuildAsDword", Number(10), Number(0), Number(26100), L"unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- every fact is worked out once

class CachedFact : public SystemInformationTest, public ::testing::WithParamInterface<RegistryFact> {};

TEST_P(CachedFact, KeepsItsFirstAnswerAfterTheRegistryChanges) {
    const auto& fact = GetParam();
    registry_.SetValue(fact.root, fact.path, fact.value, Text(L"first-answer"));
    const std::wstring first = fact.get();
    // Compares the end only, because the Windows version puts its major and minor numbers in front
    // of the build.
    EXPECT_THAT(first, EndsWith(L"first-answer"));
    registry_.SetValue(fact.root, fact.path, fact.value, Text(L"second-answer"));
    // Compared with the full first answer, so a changed prefix would be noticed too.
    EXPECT_EQ(fact.get(), first);
}

TEST_P(CachedFact, LogsAFailedReadOnceAndKeepsTheFallback) {
    const auto& fact = GetParam();
    registry_.SetValue(fact.root, fact.path, fact.value, Text(L"unreadable"));
    registry_.DenyReading(fact.root, fact.path);

    EXPECT_EQ(fact.get(), fact.fallback);
    EXPECT_EQ(fact.get(), fact.fallback);

    const std::string log = ReadTodaysLog();
    const std::string warning =
        Base::Text::ToUtf8(std::wstring(L"[WARNING] ") + fact.warningPrefix + L"Failed to open registry key '" +
                           fact.path + L"': " + Base::Win32ContextException::FormatSystemText(5) + L" (error 5)");
    EXPECT_EQ(CountOccurrences(log, warning), 1u) << log;
    EXPECT_EQ(CountOccurrences(log, "Failed to detect"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Facts, CachedFact,
                         ::testing::Values(kArchitecture, kLanguage, kDeviceId, kWindowsBuild, kOfficeVersion),
                         [](const auto& info) { return FactName(info.param); });

TEST_F(SystemInformationTest, OfficeVersionNoneIsKeptAsTheAnswer) {
    // "None" has to be remembered like any other answer: the value written next would be found if
    // an empty result were taken for "not asked yet".
    EXPECT_EQ(SystemInformation::GetOffice365Version(), std::nullopt);
    registry_.SetValue(HKEY_LOCAL_MACHINE, kClickToRunKey, L"VersionToReport", Text(L"16.0.1"));
    EXPECT_EQ(SystemInformation::GetOffice365Version(), std::nullopt);
}

TEST_F(SystemInformationTest, BrowserListIsKeptAfterTheRegistryChanges) {
    InstallBrowser(L"chrome.exe", L"1.1");
    const auto& first = SystemInformation::GetInstalledBrowsers();
    EXPECT_EQ(Describe(first), "Chrome 1.1");

    // Removes the one browser and adds another, so a list that was read again would differ in both
    // entries.
    RegisterAppPath(L"chrome.exe", std::nullopt);
    InstallBrowser(L"firefox.exe", L"3.3");
    const auto& second = SystemInformation::GetInstalledBrowsers();
    // Compares addresses: both calls must return a reference to the same list, not to an equal
    // one.
    EXPECT_EQ(&second, &first);
    EXPECT_EQ(Describe(second), "Chrome 1.1");
}

TEST_F(SystemInformationTest, ThreadsAskingAtOnceAllSeeOneCompleteAnswer) {
    InstallAllBrowsers();
    std::vector<const std::vector<Reports::BrowserInfo>*> lists(8);
    std::vector<std::wstring> deviceIds(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            threads.emplace_back([&, i] {
                lists[i] = &SystemInformation::GetInstalledBrowsers();
                deviceIds[i] = SystemInformation::GetDeviceId();
            });
        }
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
        EXPECT_EQ(lists[i], lists[0]);
        EXPECT_EQ(Describe(*lists[i]), "Chrome 1.1, Edge 2.2, Firefox 3.3");
        EXPECT_EQ(deviceIds[i], deviceIds[0]);
    }
}

// --- browsers

TEST_F(SystemInformationTest, ListsChromeEdgeAndFirefoxInThisOrder) {
    InstallAllBrowsers();
    // In lower case on purpose of the comparison: the mark must land on Edge, in the middle of the
    // list, without changing the order.
    SetDefaultProgId(Text(L"msedgehtm"));
    EXPECT_EQ(Describe(SystemInformation::GetInstalledBrowsers()), "Chrome 1.1, Edge 2.2 default, Firefox 3.3");
}

TEST_F(SystemInformationTest, LeavesOutABrowserWhoseProgramIsMissing) {
    InstallAllBrowsers();
    // Replaces the path registered just before with one in a folder that does not exist, so the
    // entry is there but its program is not.
    RegisterAppPath(L"msedge.exe", Text(directory_.File(L"absent\\msedge.exe")));
    EXPECT_EQ(Describe(SystemInformation::GetInstalledBrowsers()), "Chrome 1.1, Firefox 3.3");
}

TEST_F(SystemInformationTest, WithoutAUserChoiceKeyNoBrowserIsTheDefault) {
    InstallAllBrowsers();
    // Removes the whole key and not just its ProgId value; the key's values are written back at
    // the end of the test.
    registry_.RemoveKey(HKEY_CURRENT_USER, kUserChoiceKey);
    EXPECT_EQ(SystemInformation::GetDefaultBrowserProgId(), std::nullopt);
    EXPECT_EQ(Describe(SystemInformation::GetInstalledBrowsers()), "Chrome 1.1, Edge 2.2, Firefox 3.3");
}

struct DefaultCase {
    const char* name;
    // Written as the user's choice for http links before the list is first asked for.
    const wchar_t* progId;
    const char* expected;
};

class DefaultBrowser : public SystemInformationTest, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultBrowser, IsTheOneWhoseProgIdPrefixStartsTheUsersChoice) {
    InstallAllBrowsers();
    SetDefaultProgId(Text(GetParam().progId));
    EXPECT_EQ(Describe(SystemInformation::GetInstalledBrowsers()), GetParam().expected);
}

// A browser is the default when the user's choice starts with its prefix, in any case, so a suffix
// after "FirefoxURL" does no harm. "ChromeHTM" is one letter short of "ChromeHTML", and
// "XChromeHTML" has it in the wrong place; neither marks a browser.
INSTANTIATE_TEST_SUITE_P(
    ProgIds, DefaultBrowser,
    ::testing::Values(DefaultCase{"Chrome", L"ChromeHTML", "Chrome 1.1 default, Edge 2.2, Firefox 3.3"},
                      DefaultCase{"ChromeLowerCase", L"chromehtml", "Chrome 1.1 default, Edge 2.2, Firefox 3.3"},
                      DefaultCase{"Edge", L"MSEdgeHTM", "Chrome 1.1, Edge 2.2 default, Firefox 3.3"},
                      DefaultCase{"EdgeUpperCase", L"MSEDGEHTM", "Chrome 1.1, Edge 2.2 default, Firefox 3.3"},
                      DefaultCase{"FirefoxWithSuffix", L"FirefoxURL-308046B0AF4A39CB",
                                  "Chrome 1.1, Edge 2.2, Firefox 3.3 default"},
                      DefaultCase{"FirefoxLowerCase", L"firefoxurl", "Chrome 1.1, Edge 2.2, Firefox 3.3 default"},
                      DefaultCase{"ShorterThanPrefix", L"ChromeHTM", "Chrome 1.1, Edge 2.2, Firefox 3.3"},
                      DefaultCase{"PrefixNotAtStart", L"XChromeHTML", "Chrome 1.1, Edge 2.2, Firefox 3.3"},
                      DefaultCase{"Other", L"IE.HTTP", "Chrome 1.1, Edge 2.2, Firefox 3.3"},
                      DefaultCase{"Empty", L"", "Chrome 1.1, Edge 2.2, Firefox 3.3"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProgIdCase {
    const char* name;
    StoredValue stored;
    std::optional<std::wstring> expected;
};

class DefaultBrowserProgId : public SystemInformationTest, public ::testing::WithParamInterface<ProgIdCase> {};

TEST_P(DefaultBrowserProgId, IsAnyStringValueAndReadAnew) {
    ::SetEnvironmentVariableW(L"FENWIX_TEST_BROWSER", L"Firefox");
    SetDefaultProgId(GetParam().stored);
    EXPECT_EQ(SystemInformation::GetDefaultBrowserProgId(), GetParam().expected);
    // The second answer has to follow the change: unlike the facts above, the ProgId is read at
    // each call.
    SetDefaultProgId(Text(L"ChromeHTML"));
    EXPECT_EQ(SystemInformation::GetDefaultBrowserProgId(), L"ChromeHTML");
}

INSTANTIATE_TEST_SUITE_P(
    Values, DefaultBrowserProgId,
    ::testing::Values(ProgIdCase{"Text", Text(L"MSEdgeHTM"), L"MSEdgeHTM"}, ProgIdCase{"Empty", Text(L""), L""},
                      ProgIdCase{"Blank", Text(L"  "), L"  "},
                      ProgIdCase{"Expandable", Text(L"%FENWIX_TEST_BROWSER%URL", REG_EXPAND_SZ), L"FirefoxURL"},
                      ProgIdCase{"Dword", Number(1), std::nullopt}, ProgIdCase{"Missing", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct AppPathCase {
    const char* name;
    // "{dir}" stands for the folder of the test programs; none leaves the App Paths key out.
    std::optional<std::wstring> path;
    // The registry type under which the path is stored; the bytes are those of a string in each
    // case.
    DWORD type;
    bool found;
};

class BrowserAppPath : public SystemInformationTest, public ::testing::WithParamInterface<AppPathCase> {};

TEST_P(BrowserAppPath, NamesAnExistingProgram) {
    const auto& entry = GetParam();
    MakeProgram(L"chrome.exe", WithFileVersion(L"5.0"));
    ::SetEnvironmentVariableW(L"FENWIX_TEST_DIR", directory_.Path().c_str());
    if (entry.path) {
        std::wstring path = *entry.path;
        if (const auto at = path.find(L"{dir}"); at != std::wstring::npos) {
            path.replace(at, 5, directory_.Path());
        }
        RegisterAppPath(L"chrome.exe", Text(path, entry.type));
    }
    const auto browser = SystemInformation::DetectBrowser(L"chrome.exe", L"Chrome", L"ChromeHTML", std::nullopt);
    ASSERT_EQ(browser.has_value(), entry.found);
    if (entry.found) {
        EXPECT_EQ(*browser, (Reports::BrowserInfo{L"Chrome", L"5.0", false}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BrowserAppPath,
    ::testing::Values(AppPathCase{"Program", L"{dir}\\chrome.exe", REG_SZ, true},
                      AppPathCase{"Expandable", L"%FENWIX_TEST_DIR%\\chrome.exe", REG_EXPAND_SZ, true},
                      AppPathCase{"MissingFile", L"{dir}\\absent.exe", REG_SZ, false},
                      AppPathCase{"Folder", L"{dir}", REG_SZ, false}, AppPathCase{"Empty", L"", REG_SZ, false},
                      AppPathCase{"Blank", L"   ", REG_SZ, false},
                      AppPathCase{"Binary", L"{dir}\\chrome.exe", REG_BINARY, false},
                      AppPathCase{"NoKey", std::nullopt, REG_SZ, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct FileVersionCase {
    const char* name;
    // None: the program carries no version resource.
    std::optional<VersionResourceLayout> layout;
    const wchar_t* expected;
};

class BrowserFileVersion : public SystemInformationTest, public ::testing::WithParamInterface<FileVersionCase> {};

TEST_P(BrowserFileVersion, ComesFromTheFirstTranslationThenTheUsualOnes) {
    RegisterAppPath(L"firefox.exe", Text(MakeProgram(L"firefox.exe", GetParam().layout)));
    const auto browser =
        SystemInformation::DetectBrowser(L"firefox.exe", L"Firefox", L"FirefoxURL", L"FirefoxURL-1234");
    ASSERT_TRUE(browser.has_value());
    EXPECT_EQ(*browser, (Reports::BrowserInfo{L"Firefox", GetParam().expected, true}));
}

using Strings = std::vector<std::pair<std::wstring, std::wstring>>;
// Strings without a FileVersion: the table is found, but the wanted entry is not.
const Strings kNoFileVersion{{L"ProductVersion", L"1.0"}};

INSTANTIATE_TEST_SUITE_P(
    Resources, BrowserFileVersion,
    ::testing::Values(
        FileVersionCase{"FirstTranslationWins",
                        VersionResourceLayout{
                            {{{0x0407, 1200}, {0x0409, 1200}}},
                            {{L"040904B0", {{L"FileVersion", L"9.9"}}}, {L"040704B0", {{L"FileVersion", L"7.0.1"}}}}},
                        L"7.0.1"},
        FileVersionCase{"TableKeyInLowerCase",
                        VersionResourceLayout{{{{0x0407, 0x04E4}}}, {{L"040704e4", {{L"FileVersion", L"4.4"}}}}},
                        L"4.4"},
        FileVersionCase{"UnicodeUsEnglishFirstAmongTheUsual",
                        VersionResourceLayout{{{{0x0407, 1200}}},
                                              {{L"04090000", {{L"FileVersion", L"00"}}},
                                               {L"040904E4", {{L"FileVersion", L"E4"}}},
                                               {L"040904B0", {{L"FileVersion", L"B0"}}}}},
                        L"B0"},
        FileVersionCase{
            "ThenWindowsCodePage",
            VersionResourceLayout{{{{0x0407, 1200}}},
                                  {{L"04090000", {{L"FileVersion", L"00"}}}, {L"040904E4", {{L"FileVersion", L"E4"}}}}},
            L"E4"},
        FileVersionCase{"ThenNeutralCodePage",
                        VersionResourceLayout{{{{0x0407, 1200}}}, {{L"04090000", {{L"FileVersion", L"00"}}}}}, L"00"},
        FileVersionCase{
            "WithoutTranslationWindowsCodePageFirst",
            VersionResourceLayout{std::nullopt,
                                  {{L"040904B0", {{L"FileVersion", L"B0"}}}, {L"040904E4", {{L"FileVersion", L"E4"}}}}},
            L"E4"},
        FileVersionCase{
            "EmptyTextIsNotFound",
            VersionResourceLayout{{{{0x0407, 1200}}},
                                  {{L"040704B0", {{L"FileVersion", L""}}}, {L"040904B0", {{L"FileVersion", L"B0"}}}}},
            L"B0"},
        FileVersionCase{"OtherLanguagesAreNotGuessed",
                        VersionResourceLayout{{{{0x0409, 1200}}}, {{L"041D04B0", {{L"FileVersion", L"sv"}}}}}, L""},
        FileVersionCase{"NoFileVersionText", VersionResourceLayout{{{{0x0409, 1200}}}, {{L"040904B0", kNoFileVersion}}},
                        L""},
        FileVersionCase{"NoVersionResource", std::nullopt, L"unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemInformationTest, ReadsTheLaunchersOwnFileVersionText) {
    const std::wstring copy = directory_.File(L"msedge.exe");
    ASSERT_TRUE(::CopyFileW(LauncherExecutablePath().c_str(), copy.c_str(), FALSE));
    RegisterAppPath(L"msedge.exe", Text(copy));
    EXPECT_EQ(SystemInformation::DetectBrowser(L"msedge.exe", L"Edge", L"MSEdgeHTM", std::nullopt),
              (Reports::BrowserInfo{L"Edge", L"1.0.0.30", false}));
}

// --- Office

struct OfficeCase {
    const char* name;
    // The Click-to-Run version; none leaves the value out.
    StoredValue versionToReport;
    // The default value of the ProductVersion key, used when the Click-to-Run version is of no
    // use.
    StoredValue productVersion;
    std::optional<std::wstring> expected;
};

class OfficeVersion : public SystemInformationTest, public ::testing::WithParamInterface<OfficeCase> {};

TEST_P(OfficeVersion, PrefersTheClickToRunVersionToReport) {
    // Both sources are set before the only question. Where a value is none and its key is absent,
    // SetValue does not create the key.
    registry_.SetValue(HKEY_LOCAL_MACHINE, kClickToRunKey, L"VersionToReport", GetParam().versionToReport);
    registry_.SetValue(HKEY_LOCAL_MACHINE, kOfficeProductVersionKey, L"", GetParam().productVersion);
    EXPECT_EQ(SystemInformation::GetOffice365Version(), GetParam().expected);
}

// The first source wins even when both are filled: 16.0.2 over 16.0.1. A blank, empty or DWORD
// version falls through to the second source, and if that is unusable too, the answer is none and
// not "unknown".
INSTANTIATE_TEST_SUITE_P(
    Values, OfficeVersion,
    ::testing::Values(OfficeCase{"ClickToRun", Text(L"16.0.17928.20156"), std::nullopt, L"16.0.17928.20156"},
                      OfficeCase{"ClickToRunFirst", Text(L"16.0.2"), Text(L"16.0.1"), L"16.0.2"},
                      OfficeCase{"BlankFallsBack", Text(L" "), Text(L"16.0.4266.1001"), L"16.0.4266.1001"},
                      OfficeCase{"EmptyFallsBack", Text(L""), Text(L"16.0.1"), L"16.0.1"},
                      OfficeCase{"DwordFallsBack", Number(16), Text(L"16.0.1"), L"16.0.1"},
                      OfficeCase{"ProductVersionOnly", std::nullopt, Text(L"16.0.1"), L"16.0.1"},
                      OfficeCase{"BothBlank", Text(L" "), Text(L"\t"), std::nullopt},
                      OfficeCase{"ProductVersionNotAString", std::nullopt, Number(16), std::nullopt},
                      OfficeCase{"Neither", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Fenwix::Launcher::System
