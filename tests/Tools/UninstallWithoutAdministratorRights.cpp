// Runs the uninstaller as a user without administrator rights (Wine makes every process an
// administrator), answering the elevation prompt itself: the first argument names a file that receives
// what the shell was asked to start, one "name=value" line each; the second is "accept" or "refuse".
// Further arguments are passed over, so "--virtualized-uninstall" can be given as to the elevated copy.
#include <windows.h>

#include <string>

#include "Launcher/Base/Text.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/Uninstall/Uninstaller.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/ShellExecution.h"
#include "Support/Seams.h"

namespace {

using namespace Fenwix::Launcher;

std::wstring TextOrNone(const wchar_t* text) { return text == nullptr ? L"(none)" : std::wstring(text); }

std::wstring Describe(const SHELLEXECUTEINFOW& info) {
    return L"verb=" + TextOrNone(info.lpVerb) + L"\nfile=" + TextOrNone(info.lpFile) + L"\nparameters=" +
           TextOrNone(info.lpParameters) + L"\ndirectory=" + TextOrNone(info.lpDirectory) + L"\nshow=" +
           std::to_wstring(info.nShow) + L"\nreturnsProcess=" +
           std::to_wstring((info.fMask & SEE_MASK_NOCLOSEPROCESS) != 0) + L"\n";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        return 2;
    }
    const std::wstring record = argv[1];
    const bool accept = std::wstring(argv[2]) == L"accept";
    HANDLE startedProcess = nullptr;
    const Tests::Seams::AdministratorsMembership asUser([] { return false; });
    const Tests::Seams::ShellExecute prompt([&](SHELLEXECUTEINFOW* info) {
        Win32::WriteFile(record, Base::Text::ToUtf8(Describe(*info)));
        if (!accept) {
            ::SetLastError(ERROR_CANCELLED);
            return FALSE;
        }
        // Any handle stands for the elevated copy's process: the uninstaller must close it.
        startedProcess = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        info->hProcess = startedProcess;
        return TRUE;
    });
    const int exitCode = Uninstall::Uninstaller::Execute();
    if (startedProcess != nullptr) {
        DWORD flags = 0;
        const bool closed = !::GetHandleInformation(startedProcess, &flags);
        Win32::AppendToFile(record, closed ? "processHandleClosed=1\n" : "processHandleClosed=0\n");
        if (!closed) {
            const Win32::UniqueHandle owner(startedProcess);
        }
    }
    return exitCode;
}
