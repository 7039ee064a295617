// Stands in for the launcher started in a user session: writes how it was started to the file named
// after its own path with ".txt" appended, since it is started without arguments.
#include <windows.h>

#include <string>

#include "Launcher/Base/Text.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace {

std::wstring Variable(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

}  // namespace

int wmain(int argc, wchar_t**) {
    using namespace Fenwix::Launcher;
    const std::wstring record = L"arguments=" + std::to_wstring(argc - 1) + L"\n" + L"commandLine=" +
                                ::GetCommandLineW() + L"\n" + L"callerVariable=" + Variable(L"FENWIX_CALLER_ONLY") +
                                L"\n" + L"userProfile=" + Variable(L"USERPROFILE") + L"\n";
    Win32::WriteFile(Win32::GetExecutablePath() + L".txt", Base::Text::ToUtf8(record));
    return 0;
}
