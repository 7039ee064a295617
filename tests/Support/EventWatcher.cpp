/*
 * Starts the watcher program and waits for its ready signal, so a test can set the watched event
 * without racing the program's start.
 */
#include "Support/EventWatcher.h"

#include <vector>

#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Tests {

EventWatcher::EventWatcher(const std::wstring& eventName) {
    const std::wstring readyName = UniqueObjectName(L"FenwixTests-WatcherReady-");
    // Created before the process, so the name already exists when the program receives it.
    const Win32::UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    process_ = std::make_unique<BackgroundProcess>(Win32::JoinPath(TestBinaryDirectory(), L"EventWatcher.exe"),
                                                   std::vector<std::wstring>{eventName, readyName, L"60000"});
    watching_ = process_->WaitUntilReady(ready.get());
}

}  // namespace Fenwix::Launcher::Tests
