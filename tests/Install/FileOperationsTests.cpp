#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Install/FileOperations.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Install {
namespace {

// Relative paths of every file and folder below the root ("\" after folders), sorted.
void ListTree(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& paths) {
    for (const Win32::FileEntry& entry :
         Win32::ListDirectory(relative.empty() ? root : Win32::JoinPath(root, relative))) {
        const std::wstring path = relative.empty() ? entry.name : Win32::JoinPath(relative, entry.name);
        paths.push_back(entry.isDirectory ? path + L"\\" : path);
        if (entry.isDirectory) {
            ListTree(root, path, paths);
        }
    }
}

std::vector<std::wstring> Tree(const std::wstring& root) {
    std::vector<std::wstring> paths;
    ListTree(root, L"", paths);
    std::sort(paths.begin(), paths.end());
    return paths;
}

class FileOperationsTest : public ::testing::Test {
protected:
    void Write(const std::wstring& path, std::string_view content) { Tests::WriteTextFile(path, content); }
    std::string Read(const std::wstring& path) { return Win32::ReadFile(path); }

    Tests::TemporaryDirectory sandbox_;
    const std::wstring source_ = sandbox_.File(L"source");
    const std::wstring destination_ = sandbox_.File(L"destination");
};

TEST_F(FileOperationsTest, CopiesEveryFileOfTheTreeButNoEmptyFolders) {
    Write(source_ + L"\\top.txt", "top");
    Write(source_ + L"\\a\\b\\deep.bin", std::string("\0\1\2", 3));
    Write(source_ + L"\\hidden.txt", "hidden");
    Write(source_ + L"\\a\\system.dat", "system");
    ASSERT_TRUE(::SetFileAttributesW((source_ + L"\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesW((source_ + L"\\a\\system.dat").c_str(), FILE_ATTRIBUTE_SYSTEM));
    Win32::CreateDirectories(source_ + L"\\empty\\inner");

    Install::FileOperations::CopyDirectory(source_, destination_);

    EXPECT_EQ(Tree(destination_), (std::vector<std::wstring>{L"a\\", L"a\\b\\", L"a\\b\\deep.bin", L"a\\system.dat",
                                                             L"hidden.txt", L"top.txt"}));
    EXPECT_EQ(Read(destination_ + L"\\a\\b\\deep.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(Read(destination_ + L"\\hidden.txt"), "hidden");
    EXPECT_NE(::GetFileAttributesW((destination_ + L"\\hidden.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(Tree(source_).size(), 8u) << "the source stays as it was";
}

TEST_F(FileOperationsTest, ReplacesFilesOfTheSamePathAndKeepsOthers) {
    Write(source_ + L"\\same.txt", "new");
    Write(source_ + L"\\sub\\same.txt", "new sub");
    Write(destination_ + L"\\same.txt", "old and longer");
    Write(destination_ + L"\\sub\\same.txt", "old sub");
    Write(destination_ + L"\\other.txt", "other");

    Install::FileOperations::CopyDirectory(source_, destination_);

    EXPECT_EQ(Read(destination_ + L"\\same.txt"), "new");
    EXPECT_EQ(Read(destination_ + L"\\sub\\same.txt"), "new sub");
    EXPECT_EQ(Read(destination_ + L"\\other.txt"), "other");
}

TEST_F(FileOperationsTest, SourceWithoutFilesCreatesNoDestination) {
    Win32::CreateDirectories(source_ + L"\\only\\folders");

    Install::FileOperations::CopyDirectory(source_, destination_);

    EXPECT_FALSE(Win32::DirectoryExists(destination_));
}

TEST_F(FileOperationsTest, MissingSourceIsAnError) {
    EXPECT_THROW(Install::FileOperations::CopyDirectory(source_, destination_), Base::IoError);
    EXPECT_FALSE(Win32::DirectoryExists(destination_));
}

// The copy places a package into its folder: nothing is read from where a link in the source points,
// and nothing is written where a link in the destination points.
TEST_F(FileOperationsTest, LinksInTheSourceOrTheDestinationAreNeitherReadNorWrittenThrough) {
    const Tests::TemporaryDirectory outside;
    Tests::WriteTextFile(outside.File(L"secret.txt"), "not the package's");
    Write(source_ + L"\\top.txt", "top");
    {
        const Tests::SymbolicLink link(source_ + L"\\linked", outside.Path());

        EXPECT_THROW(Install::FileOperations::CopyDirectory(source_, destination_), Base::SecurityError);

        EXPECT_FALSE(Win32::DirectoryExists(destination_)) << "refused before anything was copied";
    }
    Write(source_ + L"\\sub\\file.txt", "package");
    Win32::CreateDirectories(destination_);
    const Tests::SymbolicLink link(destination_ + L"\\sub", outside.Path());

    EXPECT_THROW(Install::FileOperations::CopyDirectory(source_, destination_), Base::SecurityError);

    EXPECT_EQ(Tree(outside.Path()), std::vector<std::wstring>{L"secret.txt"});
}

TEST_F(FileOperationsTest, TargetHeldOpenEndsTheCopyWithAnError) {
    Write(source_ + L"\\locked.txt", "new");
    Write(destination_ + L"\\locked.txt", "old");
    const Win32::UniqueHandle holder(::CreateFileW((destination_ + L"\\locked.txt").c_str(), GENERIC_READ, 0, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid());

    EXPECT_THROW(Install::FileOperations::CopyDirectory(source_, destination_), Base::WindowsError);
}

}  // namespace
}  // namespace Fenwix::Launcher::Install
