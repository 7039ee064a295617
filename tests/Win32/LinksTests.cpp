/*
 * Checks that creating folders through HeldFolders stays below one root even where a symbolic link
 * leads elsewhere. The fixture pairs the root with a second temporary folder that holds one known
 * file, and the link cases point at that folder and then compare its files. The kind of refusal
 * shows in the exception type: SecurityError for a link, IoError for a file in the way and
 * ArgumentError for a path outside the root.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Links.h"
#include "Support/LauncherServiceTest.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Tests {
namespace {

using ::testing::HasSubstr;

// A root to make folders below and, beside it, a folder that links below the root point to.
class HeldFoldersTest : public ::testing::Test {
protected:
    void SetUp() override { WriteTextFile(outside_.File(L"victim.txt"), "must stay"); }

    void ExpectOutsideUntouched(const std::string& where) const {
        EXPECT_EQ(ReadBinaryFile(outside_.File(L"victim.txt")), "must stay") << where;
        // The exact list also catches a file added beside the known one, which the content check
        // would miss.
        EXPECT_EQ(Win32::ListFilesBelow(outside_.Path()), std::vector<std::wstring>{L"victim.txt"}) << where;
    }

    [[nodiscard]] std::wstring Below(const std::wstring& relative) const { return root_.File(relative); }

    TemporaryDirectory root_;
    TemporaryDirectory outside_;
};

TEST_F(HeldFoldersTest, MakesEveryMissingFolderAndKeepsThoseThatAreThere) {
    WriteTextFile(Below(L"kept\\old.txt"), "old");
    Win32::HeldFolders folders(root_.Path());

    folders.Create(Below(L"kept\\a\\b\\c"));
    folders.Create(Below(L"kept\\a\\d"));
    // Windows names ignore case, so this is the folder from the first call again, now with a
    // trailing separator; both spellings must be accepted.
    folders.Create(Below(L"KEPT\\A\\b\\c\\"));
    folders.Create(root_.Path());

    for (const wchar_t* folder : {L"kept\\a\\b\\c", L"kept\\a\\d"}) {
        EXPECT_TRUE(Win32::DirectoryExists(Below(folder))) << Narrow(folder);
    }
    EXPECT_EQ(ReadBinaryFile(Below(L"kept\\old.txt")), "old");
    // The object is still alive here, so the write also shows that holding a folder does not stop
    // new files inside it.
    WriteTextFile(Below(L"kept\\a\\b\\c\\new.txt"), "written into a held folder");
}

struct LinkOnTheWay {
    std::string name;
    // Relative to the root: where the link is, and the folder asked for.
    std::wstring link;
    std::wstring folder;
};

TEST_F(HeldFoldersTest, ALinkOnTheWayIsRefusedBeforeAnythingIsMadeThroughIt) {
    const std::vector<LinkOnTheWay> cases = {
        {"the first folder", L"first", L"first\\a\\b"},
        {"a folder further down", L"kept\\deeper", L"kept\\deeper\\a"},
        {"the folder itself", L"kept\\leaf", L"kept\\leaf"},
    };
    for (const auto& c : cases) {
        // Two of the links sit inside this folder, so it has to exist before the link is made.
        Win32::CreateDirectories(Below(L"kept"));
        const SymbolicLink link(Below(c.link), outside_.Path());
        Win32::HeldFolders folders(root_.Path());

        const std::wstring message = MessageOf<Base::SecurityError>([&] { folders.Create(Below(c.folder)); });

        // The message must give both paths, because they can differ: asking for first\a\b has to
        // name first as the link.
        EXPECT_THAT(Narrow(message), HasSubstr("The path '" + Narrow(Below(c.folder)) + "' leads through '" +
                                               Narrow(Below(c.link)) + "', a link"))
            << c.name;
        ExpectOutsideUntouched(c.name);
    }
}

TEST_F(HeldFoldersTest, AFileWhereAFolderIsNeededOrAFolderOutsideTheRootIsRefused) {
    WriteTextFile(Below(L"kept\\file"), "a file");
    Win32::HeldFolders folders(root_.Path());

    const std::wstring message = MessageOf<Base::IoError>([&] { folders.Create(Below(L"kept\\file\\a")); });

    EXPECT_THAT(Narrow(message), HasSubstr("is a file where a folder is needed"));
    EXPECT_EQ(ReadBinaryFile(Below(L"kept\\file")), "a file");
    // No link is involved here, so the location alone must cause the refusal.
    EXPECT_THROW(folders.Create(outside_.File(L"a")), Base::ArgumentError);
    EXPECT_FALSE(Win32::DirectoryExists(outside_.File(L"a")));
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
