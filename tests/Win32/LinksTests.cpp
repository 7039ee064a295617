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

// --- Copies into held folders ---

TEST_F(HeldFoldersTest, CopyIntoNeverWritesThroughALinkOrAHardLink) {
    WriteTextFile(Below(L"source.txt"), "new");
    const std::wstring victim = outside_.File(L"victim.txt");
    Win32::HeldFolders folders(root_.Path());
    {
        const SymbolicLink fileLink(Below(L"file-link.txt"), victim);
        const SymbolicLink folderLink(Below(L"folder-link"), outside_.Path());

        for (const std::wstring& target : {Below(L"file-link.txt"), Below(L"folder-link\\victim.txt")}) {
            EXPECT_THROW(folders.CopyInto(Below(L"source.txt"), target, true), Base::SecurityError) << Narrow(target);
            EXPECT_THROW(folders.CopyInto(Below(L"source.txt"), target, false), Base::SecurityError) << Narrow(target);
        }
        ExpectOutsideUntouched("links");
    }
    ASSERT_TRUE(::CreateHardLinkW(Below(L"hard-link.txt").c_str(), victim.c_str(), nullptr));

    folders.CopyInto(Below(L"source.txt"), Below(L"hard-link.txt"), true);

    EXPECT_EQ(ReadBinaryFile(Below(L"hard-link.txt")), "new") << "the name got a file of its own";
    ExpectOutsideUntouched("a hard link");
}

TEST_F(HeldFoldersTest, CopyIntoMakesTheFoldersReplacesOnlyWhenAskedAndSaysWhatHeldTheTarget) {
    WriteTextFile(Below(L"source.txt"), "new");
    Win32::HeldFolders folders(root_.Path());

    folders.CopyInto(Below(L"source.txt"), Below(L"a\\b\\copy.txt"), false);
    EXPECT_EQ(ReadBinaryFile(Below(L"a\\b\\copy.txt")), "new");
    WriteTextFile(Below(L"a\\b\\copy.txt"), "older and longer");
    const auto existing = [&] { folders.CopyInto(Below(L"source.txt"), Below(L"a\\b\\copy.txt"), false); };
    try {
        existing();
        ADD_FAILURE() << "an existing target was replaced";
    } catch (const Base::WindowsError& error) {
        EXPECT_EQ(error.ErrorCode(), ERROR_FILE_EXISTS);
    }
    folders.CopyInto(Below(L"source.txt"), Below(L"a\\b\\copy.txt"), true);
    EXPECT_EQ(ReadBinaryFile(Below(L"a\\b\\copy.txt")), "new") << "replaced, the longer content cut";
    const HeldFile held(Below(L"a\\b\\copy.txt"), L"read");
    try {
        folders.CopyInto(Below(L"source.txt"), Below(L"a\\b\\copy.txt"), true);
        ADD_FAILURE() << "a held target was written";
    } catch (const Base::WindowsError& error) {
        EXPECT_EQ(error.ErrorCode(), ERROR_SHARING_VIOLATION);
    }
}

// --- Paths past MAX_PATH ---

// The system cannot tell every such place's final path the usual way (Wine cannot): a deep path is
// still no link, and a link deep down is still one.
TEST_F(HeldFoldersTest, PathsPastTheOldLimitAreNotTakenForLinksAndLinksThereAreFound) {
    const std::wstring deep =
        Below(std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b') + L"\\" + std::wstring(60, L'c'));
    WriteTextFile(Win32::JoinPath(deep, L"file.txt"), "deep");
    ASSERT_GT(Win32::JoinPath(deep, L"file.txt").size(), 300u);

    EXPECT_EQ(Win32::FindLinkBelow(root_.Path(), Win32::JoinPath(deep, L"file.txt")), std::nullopt);
    const auto final = Win32::GetFinalPath(Win32::JoinPath(deep, L"file.txt"));
    ASSERT_TRUE(final.has_value());
    EXPECT_TRUE(Base::Text::EqualsIgnoreCase(*final, Win32::JoinPath(deep, L"file.txt"))) << Narrow(*final);
    const SymbolicLink link(Win32::JoinPath(deep, L"link"), outside_.Path());

    EXPECT_EQ(Win32::FindLinkBelow(root_.Path(), Win32::JoinPath(deep, L"link\\victim.txt")),
              Win32::JoinPath(deep, L"link"));
    Win32::HeldFolders folders(root_.Path());
    EXPECT_THROW(folders.Create(Win32::JoinPath(deep, L"link\\sub")), Base::SecurityError);
    folders.CopyInto(Win32::JoinPath(deep, L"file.txt"), Win32::JoinPath(deep, L"copy.txt"), false);
    EXPECT_EQ(ReadBinaryFile(Win32::JoinPath(deep, L"copy.txt")), "deep");
    ExpectOutsideUntouched("deep");
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
