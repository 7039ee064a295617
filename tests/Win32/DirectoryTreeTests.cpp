#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/LauncherServiceTest.h"
#include "Support/Seams.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Tests {
namespace {

// A folder to delete and, beside it, a folder with a file that links inside the first one point to.
class LinkedTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteTextFile(tree_.File(L"sub\\plain.txt"), "plain");
        WriteTextFile(outside_.File(L"victim.txt"), "must stay");
    }
    void TearDown() override { linkRemoval_.reset(); }

    // Stands in for Windows, which removes a link itself; Wine only ever opens what a link points to.
    void RemoveLinksAsWindowsDoes() {
        linkRemoval_.emplace([this](const std::wstring& path) {
            removedLinks_.push_back(path);
            SymbolicLink::Remove(path);
        });
    }

    // Checks content and listing, so a changed, deleted or added file would show.
    void ExpectOutsideUntouched() const {
        EXPECT_EQ(ReadBinaryFile(outside_.File(L"victim.txt")), "must stay");
        EXPECT_EQ(Win32::ListFilesBelow(outside_.Path()), std::vector<std::wstring>{L"victim.txt"});
    }

    TemporaryDirectory tree_;
    TemporaryDirectory outside_;
    std::vector<std::wstring> removedLinks_;
    std::optional<Seams::LinkRemoval> linkRemoval_;
};

// One kind of link to plant in the tree. The name labels a failed check, since the cases run in a
// loop inside one test.
struct LinkCase {
    std::string name;
    std::wstring linkName;
    // Relative to the outside folder; empty: the folder itself.
    std::wstring target;
};

const std::vector<LinkCase> kLinkCases = {
    {"link to a folder", L"sub\\to-folder", L""},
    {"link to a file", L"sub\\to-file.txt", L"victim.txt"},
};

// Both kinds of link must go through the hook exactly once, and the tree must be gone afterwards.
TEST_F(LinkedTreeTest, DeletionRemovesEachLinkAsALinkAndNeverWhatItPointsTo) {
    for (const auto& c : kLinkCases) {
        WriteTextFile(tree_.File(L"sub\\plain.txt"), "plain");
        // Paths recorded by the previous case would otherwise break the comparison with a single
        // link.
        removedLinks_.clear();
        const SymbolicLink link(tree_.File(c.linkName), c.target.empty() ? outside_.Path() : outside_.File(c.target));
        RemoveLinksAsWindowsDoes();

        Win32::DeleteDirectoryTree(tree_.Path());

        EXPECT_FALSE(Win32::DirectoryExists(tree_.Path())) << c.name;
        EXPECT_EQ(removedLinks_, std::vector<std::wstring>{link.Path()}) << c.name;
        ExpectOutsideUntouched();
        // The deletion took the fixture's own folder with it, so it is put back for the next pass.
        Win32::CreateDirectories(tree_.Path());
    }
}

// No hook is installed here. The deletion must end in an IoError that names the link, with the
// link and its target both still in place.
TEST_F(LinkedTreeTest, WhereTheSystemCanOnlyFollowALinkTheDeletionStopsAndTouchesNothingOutside) {
    for (const auto& c : kLinkCases) {
        const SymbolicLink link(tree_.File(c.linkName), c.target.empty() ? outside_.Path() : outside_.File(c.target));

        const std::wstring message = MessageOf<Base::IoError>([&] { Win32::DeleteDirectoryTree(tree_.Path()); });

        EXPECT_NE(message.find(L"Cannot remove the link '" + link.Path() + L"'"), std::wstring::npos)
            << c.name << ": " << Narrow(message);
        EXPECT_TRUE(SymbolicLink::Exists(link.Path())) << c.name;
        ExpectOutsideUntouched();
    }
}

// The path handed in is itself a link: it is removed without listing the folder behind it, and the
// tree around it keeps its file.
TEST_F(LinkedTreeTest, AFolderThatIsItselfALinkIsRemovedAsTheLink) {
    const SymbolicLink link(tree_.File(L"linked-folder"), outside_.Path());
    RemoveLinksAsWindowsDoes();

    Win32::DeleteDirectoryTree(link.Path());

    EXPECT_EQ(removedLinks_, std::vector<std::wstring>{link.Path()});
    ExpectOutsideUntouched();
    EXPECT_EQ(ReadBinaryFile(tree_.File(L"sub\\plain.txt")), "plain");
}

// Each link is removed when its object leaves the loop body, so the second case finds its own link
// and the last check finds none.
TEST_F(LinkedTreeTest, LinksInsideAFolderAreFoundAtAnyDepthAndNotEntered) {
    EXPECT_EQ(Win32::FindLinkInside(tree_.Path()), std::nullopt);
    for (const auto& c : kLinkCases) {
        const SymbolicLink link(tree_.File(c.linkName), c.target.empty() ? outside_.Path() : outside_.File(c.target));
        EXPECT_EQ(Win32::FindLinkInside(tree_.Path()), link.Path()) << c.name;
    }
    EXPECT_EQ(Win32::FindLinkInside(tree_.Path()), std::nullopt);
}

// Windows refuses to delete a file marked read-only, so the deletion has to clear the attribute
// first. The nested folder carries it too.
TEST_F(LinkedTreeTest, ReadOnlyFilesAndNestedFoldersAreDeleted) {
    WriteTextFile(tree_.File(L"a\\b\\c\\deep.txt"), "deep");
    ASSERT_TRUE(::SetFileAttributesW(tree_.File(L"a\\b\\c\\deep.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesW(tree_.File(L"a\\b").c_str(), FILE_ATTRIBUTE_READONLY));

    Win32::DeleteDirectoryTree(tree_.Path());

    EXPECT_FALSE(Win32::DirectoryExists(tree_.Path()));
}

// A folder's files are deleted a few at once: every link among many plain files is still removed as
// a link, and a held file stops the deletion with its own error, everything else of the tree ending
// either deleted or intact.
TEST_F(LinkedTreeTest, AmongManyFilesEachLinkGoesAsALinkAndAHeldFileStopsTheDeletionNamingIt) {
    std::vector<std::wstring> files;
    for (int folder = 0; folder < 3; ++folder) {
        for (int file = 0; file < 60; ++file) {
            files.push_back(L"f" + std::to_wstring(folder) + L"\\" + std::to_wstring(file) + L".txt");
            WriteTextFile(tree_.File(files.back()), "plain");
        }
    }
    std::vector<std::unique_ptr<SymbolicLink>> links;
    for (const wchar_t* name : {L"f0\\link-a.txt", L"f0\\link-b.txt", L"f1\\link-c.txt"}) {
        links.push_back(std::make_unique<SymbolicLink>(tree_.File(name), outside_.File(L"victim.txt")));
    }
    RemoveLinksAsWindowsDoes();
    const std::wstring heldPath = tree_.File(L"f1\\30.txt");
    auto held = std::make_unique<HeldFile>(heldPath, L"read");

    const std::wstring message = MessageOf<Base::IoError>([&] { Win32::DeleteDirectoryTree(tree_.Path()); });

    EXPECT_NE(message.find(L"'" + heldPath + L"' because it is being used by another process"), std::wstring::npos)
        << Narrow(message);
    EXPECT_EQ(ReadBinaryFile(heldPath), "plain");
    ExpectOutsideUntouched();
    held.reset();
    Win32::DeleteDirectoryTree(tree_.Path());
    EXPECT_FALSE(Win32::DirectoryExists(tree_.Path()));
    std::sort(removedLinks_.begin(), removedLinks_.end());
    EXPECT_EQ(removedLinks_, (std::vector<std::wstring>{tree_.File(L"f0\\link-a.txt"), tree_.File(L"f0\\link-b.txt"),
                                                        tree_.File(L"f1\\link-c.txt")}));
    ExpectOutsideUntouched();
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
