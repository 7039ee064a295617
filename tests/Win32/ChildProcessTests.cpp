#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <thread>

#include "Launcher/Win32/ChildProcess.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Win32 {
namespace {

// The program ends at once but leaves a process behind that inherited its standard error and lives on
// until the test lets it go: the read ends with the program, keeping what it wrote, and does not wait
// for the process it left. (Under Wine the desktop process a program starts is such a process.)
TEST(ChildProcessReadingErrors, EndsWithTheProgramNotWithAProcessItLeftHoldingItsErrors) {
    const Tests::TemporaryDirectory sandbox;
    const std::wstring releaseName = Tests::UniqueObjectName(L"FenwixTests-HeirRelease-");
    const UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str()));
    const std::wstring pidFile = sandbox.File(L"heir.pid");
    const std::wstring program = JoinPath(Tests::TestBinaryDirectory(), L"ErrorWriter.exe");
    const UniqueHandle returned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::optional<ProgramErrorOutput> output;
    std::thread caller([&] {
        output = RunWithoutWindowReadingErrors(
            program, L"\"written before the end\" --heir \"" + releaseName + L"\" \"" + pidFile + L"\"", 4096);
        ::SetEvent(returned.get());
    });

    const bool returnedInTime = ::WaitForSingleObject(returned.get(), 20000) == WAIT_OBJECT_0;
    ::SetEvent(release.get());
    caller.join();

    EXPECT_TRUE(returnedInTime) << "the read still waited 20 s after the program ended, for the process it left";
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->exitCode, 0u);
    EXPECT_EQ(output->standardError, L"written before the end");
    ASSERT_TRUE(Tests::WaitUntil([&] { return FileExists(pidFile); }, 10000)) << "the heir never started";
    const UniqueHandle heir(::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(ReadFile(pidFile))));
    EXPECT_TRUE(!heir || ::WaitForSingleObject(heir.get(), 10000) == WAIT_OBJECT_0) << "the heir did not end";
}

TEST(ChildProcessReadingErrors, KeepsOnlyTheFirstBytesOfALongErrorText) {
    const std::wstring program = JoinPath(Tests::TestBinaryDirectory(), L"ErrorWriter.exe");
    const ProgramErrorOutput output =
        RunWithoutWindowReadingErrors(program, std::wstring(L"\"") + std::wstring(9000, L'e') + L"\"", 100);
    EXPECT_EQ(output.standardError, std::wstring(100, L'e'));
}

}  // namespace
}  // namespace Fenwix::Launcher::Win32
