#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Win32 {
namespace {

TEST(FileSystemReadFile, ReadsAFileLargerThanOneBufferWhole) {
    const Tests::TemporaryDirectory sandbox;
    std::string content(200'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7 + i / 251);
    }
    Tests::WriteTextFile(sandbox.File(L"data.bin"), content);

    EXPECT_EQ(ReadFile(sandbox.File(L"data.bin")), content);
}

// Wine does not make a read of another handle's locked byte range fail as Windows does, so the
// failing read comes from a pipe whose writer goes away: the data sent first arrives, then the read
// fails. The caller gets that failure, never the part read before it as if it were the whole content.
TEST(FileSystemReadFile, ReadThatFailsPartWayRaisesInsteadOfReturningThePartRead) {
    const std::wstring path = L"\\\\.\\pipe\\fenwix-read-" + std::to_wstring(::GetCurrentProcessId());
    UniqueHandle pipe(
        ::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(pipe.valid()) << ::GetLastError();
    std::thread writer([&pipe] {
        if (::ConnectNamedPipe(pipe.get(), nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
            const std::string part(100'000, 'x');
            DWORD written = 0;
            (void)::WriteFile(pipe.get(), part.data(), static_cast<DWORD>(part.size()), &written, nullptr);
        }
        pipe.reset();
    });

    try {
        const std::string content = ReadFile(path);
        ADD_FAILURE() << "a failed read gave " << content.size() << " bytes as the whole content";
    } catch (const Base::Win32ContextException& error) {
        EXPECT_EQ(error.ErrorCode(), ERROR_BROKEN_PIPE);
        EXPECT_NE(error.Context().find(L"Failed to read file '" + path + L"'"), std::wstring::npos);
    }
    {
        // Releases the writer should the read have failed to connect at all.
        const UniqueHandle release(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    writer.join();
}

// Windows takes paths past the old limit only in the "\\?\" form unless its long-path setting is on:
// the file calls give them that form, with the full-path rules applied first, and leave others alone.
TEST(ExtendedPaths, LongPathsGetTheLongFormAndTheFileCallsWorkThroughThem) {
    const std::wstring deepName = std::wstring(150, L'd');
    EXPECT_EQ(ExtendedPath(L"C:\\short\\path.txt"), L"C:\\short\\path.txt");
    const std::wstring longPath = L"C:\\x\\" + deepName + L"\\.\\" + deepName + L"/file.txt";
    EXPECT_EQ(ExtendedPath(longPath), L"\\\\?\\C:\\x\\" + deepName + L"\\" + deepName + L"\\file.txt");
    EXPECT_EQ(ExtendedPath(L"\\\\server\\share\\" + deepName + L"\\" + deepName),
              L"\\\\?\\UNC\\server\\share\\" + deepName + L"\\" + deepName);
    const std::wstring already = L"\\\\?\\C:\\" + deepName + L"\\" + deepName;
    EXPECT_EQ(ExtendedPath(already), already);

    const Tests::TemporaryDirectory sandbox;
    const std::wstring folder = sandbox.File(deepName + L"\\.\\" + deepName);
    CreateDirectories(folder);
    WriteFile(JoinPath(folder, L"file.txt"), "deep");
    CopyFileOrThrow(JoinPath(folder, L"file.txt"), JoinPath(folder, L"copy.txt"), false);
    MoveFileOrThrow(JoinPath(folder, L"copy.txt"), JoinPath(folder, L"moved.txt"), false);
    EXPECT_EQ(ReadFile(sandbox.File(deepName + L"\\" + deepName + L"\\moved.txt")), "deep");
    EXPECT_TRUE(FileExists(JoinPath(folder, L"file.txt")));
    EXPECT_EQ(ListFilesBelow(sandbox.Path()).size(), 2u);
    DeleteFileOrThrow(JoinPath(folder, L"moved.txt"));
    EXPECT_FALSE(FileExists(JoinPath(folder, L"moved.txt")));
}

}  // namespace
}  // namespace Fenwix::Launcher::Win32
