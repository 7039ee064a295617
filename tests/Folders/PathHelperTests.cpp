#include <gtest/gtest.h>

#include <windows.h>

#include "Launcher/Base/Errors.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Win32/Environment.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Folders {
namespace {

// A null pointer in a table stands for a missing text.
std::optional<std::wstring_view> Text(const wchar_t* text) {
    return text == nullptr ? std::nullopt : std::optional<std::wstring_view>(text);
}

struct PathPair {
    const wchar_t* first;
    const wchar_t* second;
    bool expected;
};

void PrintTo(const PathPair& pair, std::ostream* out) {
    const auto show = [](const wchar_t* text) {
        return text ? "\"" + Tests::Narrow(text) + "\"" : std::string("null");
    };
    *out << show(pair.first) << " / " << show(pair.second);
}

class PathUnderDirectory : public ::testing::TestWithParam<PathPair> {};

TEST_P(PathUnderDirectory, ComparesFullPathFormsIgnoringCase) {
    EXPECT_EQ(Folders::PathHelper::IsPathUnderDirectory(Text(GetParam().first), Text(GetParam().second)),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathUnderDirectory,
                         ::testing::Values(PathPair{L"C:\\Apps\\Pkg\\bin\\a.exe", L"c:\\apps\\pkg", true},
                                           PathPair{L"C:\\Apps\\Pkg", L"C:\\Apps\\Pkg", false},
                                           PathPair{L"C:\\Apps\\Pkg\\", L"C:\\Apps\\Pkg", true},
                                           PathPair{L"C:\\Apps\\Pkg\\a.exe", L"C:\\Apps\\Pkg\\", true},
                                           PathPair{L"C:\\Apps\\PkgOld\\a.exe", L"C:\\Apps\\Pkg", false},
                                           PathPair{L"C:\\Program Files (x86)\\App", L"C:\\Program Files", false},
                                           PathPair{L"C:\\Apps\\Pkg\\..\\Other\\a.exe", L"C:\\Apps\\Pkg", false},
                                           PathPair{L"C:\\Apps\\Other\\..\\Pkg\\a.exe", L"C:\\Apps\\Pkg", true},
                                           PathPair{L"C:\\Apps\\Pkg\\sub\\..", L"C:\\Apps\\Pkg", false},
                                           PathPair{L"C:\\Apps\\Pkg\\a.exe", L"C:\\Apps\\Pkg\\.", true},
                                           PathPair{L"C:/Apps/Pkg/a.exe", L"C:\\Apps\\Pkg", true},
                                           PathPair{L"C:\\Apps\\Pkg\\a.exe", L"C:\\", true},
                                           PathPair{L"D:\\Apps\\Pkg\\a.exe", L"C:\\Apps\\Pkg", false},
                                           PathPair{L"C:\\\u00C4pps\\Pkg\\a.exe", L"c:\\\u00E4pps", true},
                                           PathPair{L"C:\\Stra\u00DFe\\a.exe", L"C:\\STRASSE", false},
                                           PathPair{nullptr, L"C:\\Apps", false}, PathPair{L"", L"C:\\Apps", false},
                                           PathPair{L"C:\\Apps\\a.exe", nullptr, false},
                                           PathPair{L"C:\\Apps\\a.exe", L"", false}));

class PathsEqual : public ::testing::TestWithParam<PathPair> {};

TEST_P(PathsEqual, IgnoresTrailingBackslashesAndCase) {
    EXPECT_EQ(Folders::PathHelper::ArePathsEqual(Text(GetParam().first), Text(GetParam().second)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathsEqual,
                         ::testing::Values(PathPair{L"C:\\Apps\\Pkg\\", L"c:\\apps\\pkg", true},
                                           PathPair{L"C:\\Apps\\Pkg\\sub\\..", L"C:\\Apps\\Pkg", true},
                                           PathPair{L"C:/Apps/Pkg", L"C:\\Apps\\Pkg\\", true},
                                           PathPair{L"C:\\Apps\\Pkg", L"C:\\Apps\\Pkg2", false},
                                           PathPair{L"C:\\Apps\\Pkg", L"C:\\Apps", false},
                                           PathPair{L"C:\\\u00C4pps", L"c:\\\u00E4PPS", true},
                                           PathPair{L"C:\\Stra\u00DFe", L"C:\\STRASSE", false},
                                           PathPair{L"", L"", false}, PathPair{nullptr, L"C:\\Apps", false},
                                           PathPair{L"C:\\Apps", nullptr, false}, PathPair{nullptr, nullptr, false}));

std::wstring CurrentDirectory() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 4, buffer);
    return std::wstring(buffer, length);
}

struct JoinCase {
    const wchar_t* directory;
    const wchar_t* relative;
    const wchar_t* expected;  // null: refused
};

void PrintTo(const JoinCase& join, std::ostream* out) {
    *out << Tests::Narrow(join.directory) << " + " << Tests::Narrow(join.relative);
}

class JoinsUnderDirectory : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinsUnderDirectory, KeepTheNameInsideItsFolderOrRefuseIt) {
    const JoinCase& row = GetParam();
    if (row.expected == nullptr) {
        EXPECT_THROW((void)Folders::PathHelper::JoinUnderDirectory(row.directory, row.relative), Base::SecurityError);
    } else {
        EXPECT_EQ(Folders::PathHelper::JoinUnderDirectory(row.directory, row.relative), row.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinsUnderDirectory,
    ::testing::Values(JoinCase{L"C:\\Apps\\Pkg", L"bin\\a.exe", L"C:\\Apps\\Pkg\\bin\\a.exe"},
                      JoinCase{L"C:\\Apps\\Pkg\\", L"a.exe", L"C:\\Apps\\Pkg\\a.exe"},
                      JoinCase{L"C:\\Apps\\Pkg", L"sub\\..\\a.exe", L"C:\\Apps\\Pkg\\sub\\..\\a.exe"},
                      JoinCase{L"C:\\Apps\\Pkg", L"..\\a.exe", nullptr},
                      JoinCase{L"C:\\Apps\\Pkg", L"..\\PkgOld\\a.exe", nullptr},
                      JoinCase{L"C:\\Apps\\Pkg", L"sub\\..\\..\\a.exe", nullptr},
                      JoinCase{L"C:\\Apps\\Pkg", L"..", nullptr}, JoinCase{L"C:\\Apps\\Pkg", L".", nullptr},
                      JoinCase{L"C:\\Apps\\Pkg", L"", nullptr}, JoinCase{L"", L"a.exe", nullptr},
                      // Named from the drive's root, relative to a drive, or a file's stream: the join
                      // would look inside, but Windows reads them elsewhere.
                      JoinCase{L"C:\\Apps\\Pkg", L"\\windows\\a.exe", nullptr},
                      JoinCase{L"C:\\Apps\\Pkg", L"/windows/a.exe", nullptr},
                      JoinCase{L"C:\\Apps\\Pkg", L"C:a.exe", nullptr},
                      JoinCase{L"C:\\Apps\\Pkg", L"bin\\a.exe:stream", nullptr},
                      JoinCase{L"C:\\Apps\\Pkg", L"sub/a.exe", L"C:\\Apps\\Pkg\\sub/a.exe"}));

TEST(PathHelper, ResolvesRelativePathsAgainstTheCurrentDirectory) {
    const std::wstring current = CurrentDirectory();
    EXPECT_TRUE(Folders::PathHelper::ArePathsEqual(L".", current));
    EXPECT_TRUE(Folders::PathHelper::ArePathsEqual(L"sub\\..", current));
    EXPECT_TRUE(Folders::PathHelper::IsPathUnderDirectory(L"sub\\a.exe", current));
    EXPECT_FALSE(Folders::PathHelper::IsPathUnderDirectory(L"..\\a.exe", current));
}

TEST(PathHelper, AcceptsOwnedAndMissingTexts) {
    const std::optional<std::wstring> owned = L"C:\\Apps\\Pkg\\a.exe";
    const std::optional<std::wstring> missing;
    const std::wstring folder = L"C:\\Apps\\Pkg";
    EXPECT_TRUE(Folders::PathHelper::IsPathUnderDirectory(owned, folder));
    EXPECT_FALSE(Folders::PathHelper::IsPathUnderDirectory(missing, folder));
    EXPECT_FALSE(Folders::PathHelper::ArePathsEqual(folder, missing));
}

TEST(PathHelper, RejectsAPathHoldingANulCharacter) {
    const std::wstring withNul(L"C:\\Apps\0Pkg", 11);
    EXPECT_THROW((void)Folders::PathHelper::IsPathUnderDirectory(withNul, L"C:\\Apps"), Base::ArgumentError);
    EXPECT_THROW((void)Folders::PathHelper::IsPathUnderDirectory(L"C:\\Apps\\a.exe", withNul), Base::ArgumentError);
    EXPECT_THROW((void)Folders::PathHelper::ArePathsEqual(withNul, L"C:\\Apps"), Base::ArgumentError);
}

TEST(PathHelper, ExpandsShortNamesThatExistOnDisk) {
    const Tests::TemporaryDirectory temporary;
    const std::wstring longFolder = temporary.File(L"A Rather Long Folder Name");
    ASSERT_TRUE(::CreateDirectoryW(longFolder.c_str(), nullptr));
    wchar_t shortBuffer[MAX_PATH * 4];
    const DWORD length = ::GetShortPathNameW(longFolder.c_str(), shortBuffer, MAX_PATH * 4);
    const std::wstring shortFolder(shortBuffer, length);
    ASSERT_NE(shortFolder.find(L'~'), std::wstring::npos) << Tests::Narrow(shortFolder);
    EXPECT_TRUE(Folders::PathHelper::ArePathsEqual(shortFolder, longFolder));
    EXPECT_TRUE(
        Folders::PathHelper::IsPathUnderDirectory(shortFolder + L"\\Missing\\a.exe", longFolder + L"\\Missing"));
    EXPECT_TRUE(Folders::PathHelper::IsPathUnderDirectory(longFolder + L"\\a.exe", shortFolder));
}

struct NameCase {
    std::wstring segment;
    bool accepted;
};

class NameProblems : public testing::TestWithParam<NameCase> {};

TEST_P(NameProblems, RefusesNamesWindowsWouldChangeOrReject) {
    EXPECT_EQ(!Folders::PathHelper::FindNameProblem(GetParam().segment).has_value(), GetParam().accepted)
        << GetParam().segment;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameProblems,
    testing::Values(NameCase{L"App", true}, NameCase{L"app-1.0.zip", true}, NameCase{L".hidden", true},
                    NameCase{L"CONSOLE", true}, NameCase{L"COM10", true}, NameCase{L"LPT0", true},
                    NameCase{L"a b", true}, NameCase{L"\u00e9t\u00e9", true}, NameCase{L"", false},
                    NameCase{L".", false}, NameCase{L"..", false}, NameCase{L"App.", false}, NameCase{L"App ", false},
                    NameCase{L"dir.", false}, NameCase{L"CON", false}, NameCase{L"con.txt", false},
                    NameCase{L"Nul", false}, NameCase{L"CON .txt", false}, NameCase{L"aux.tar.gz", false},
                    NameCase{L"COM1", false}, NameCase{L"lpt9.log", false}, NameCase{L"a:b", false},
                    NameCase{L"a*b", false}, NameCase{L"a\\b", false}, NameCase{L"a/b", false},
                    NameCase{std::wstring(L"a\tb"), false}, NameCase{L"a|b", false},
                    NameCase{std::wstring(255, L'n'), true}, NameCase{std::wstring(256, L'n'), false}));

}  // namespace
}  // namespace Fenwix::Launcher::Folders
