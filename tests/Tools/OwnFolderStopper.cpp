// Plays a launcher that lies in the folder it stops, as one in a package's or the cache's folder would,
// or the elevated copy of an uninstaller started from the folder it removes.
//   --parent  starts its own copy with --child, waits for it (at most 100 s) and exits with its code;
//             so the program that started the stopping one runs from the folder too.
//   --child   runs every stop of the process control over the folder it runs from, as a user and as an
//             administrator, with pauses cut short; exits with 0 when each stop reported success (and
//             so it and its parent were left running), else with 10 and the number of stops that did not.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Launcher/Processes/DirectoryCleanupHelper.h"
#include "Launcher/Processes/ProcessHelper.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Handles.h"
#include "Support/Seams.h"

namespace {

namespace Launcher = Fenwix::Launcher;

using namespace Fenwix::Launcher;
namespace ProcessHelper = Processes::ProcessHelper;

int RunChild(const std::wstring& executable) {
    std::wstring commandLine = L"\"" + executable + L"\" --child";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info)) {
        return 90;
    }
    const Win32::UniqueHandle process(info.hProcess);
    const Win32::UniqueHandle thread(info.hThread);
    if (::WaitForSingleObject(process.get(), 100000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 91);
        return 91;
    }
    DWORD exitCode = 92;
    ::GetExitCodeProcess(process.get(), &exitCode);
    return static_cast<int>(exitCode);
}

int StopOwnFolder(const std::wstring& folder) {
    Tests::Seams::ClockHooks hooks;
    hooks.sleep = [](std::uint32_t milliseconds) { ::Sleep(std::min<std::uint32_t>(milliseconds, 100)); };
    const Tests::Seams::Clock clock(std::move(hooks));
    int failed = 0;
    for (const bool asAdministrator : {false, true}) {
        const Tests::Seams::AdministratorsMembership administrators([asAdministrator] { return asAdministrator; });
        std::vector<std::wstring> notStopped;
        failed += ProcessHelper::StopProcessesForCurrentUser(folder, notStopped) ? 0 : 1;
        failed += ProcessHelper::WaitForDirectoryProcessesExit(folder, 1000) ? 0 : 1;
        failed += ProcessHelper::StopAllProcessesAcrossUsers(folder, L"Own folder") ? 0 : 1;
        Launcher::Processes::DirectoryCleanupHelper::KillProcessesInDirectory(folder);
        failed += ProcessHelper::AggressivelyStopDirectoryProcesses(folder) ? 0 : 1;
    }
    return failed == 0 ? 0 : 10 + failed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    const std::wstring executable = Win32::GetExecutablePath();
    if (mode == L"--parent") {
        return RunChild(executable);
    }
    if (mode == L"--child") {
        return StopOwnFolder(Win32::GetDirectoryName(executable));
    }
    return 2;
}
