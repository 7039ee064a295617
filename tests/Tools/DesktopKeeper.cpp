// Keeps the Wine prefix's desktop in use for a whole test run. Under Wine the desktop process
// (explorer.exe /desktop) ends a moment after the last program using the desktop has ended, and the
// next program to need it starts a new one, which inherits that program's standard handles and holds
// them open as long as it lives. The test command starts this program, detached, before the tests and
// ends it with the prefix's server afterwards, so no test ever starts the desktop.
#include <windows.h>

int wmain() {
    if (::GetDesktopWindow() == nullptr) {
        return 1;
    }
    const HWND window = ::CreateWindowExW(0, L"STATIC", L"Fenwix test desktop keeper", WS_POPUP, 0, 0, 1, 1, nullptr,
                                          nullptr, nullptr, nullptr);
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&message);
    }
    if (window != nullptr) {
        ::DestroyWindow(window);
    }
    return 0;
}
