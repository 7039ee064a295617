#include "Support/EventWatcher.h"

#include <vector>

#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Tests {

EventWatcher::EventWatcher(const std::wstring& eventName, const std::optional<WatchedValue>& readOnWaking) {
    const std::wstring readyName = UniqueObjectName(L"FenwixTests-WatcherReady-");
    const Win32::UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    std::vector<std::wstring> arguments{eventName, readyName, L"60000"};
    if (readOnWaking) {
        arguments.insert(arguments.end(), {readOnWaking->key, readOnWaking->name, folder_.File(L"value.txt")});
    }
    process_ =
        std::make_unique<BackgroundProcess>(Win32::JoinPath(TestBinaryDirectory(), L"EventWatcher.exe"), arguments);
    watching_ = process_->WaitUntilReady(ready.get());
}

std::optional<std::wstring> EventWatcher::ValueReadOnWaking() const {
    const std::wstring file = folder_.File(L"value.txt");
    if (!Win32::FileExists(file)) {
        return std::nullopt;
    }
    return Widen(Win32::ReadFile(file));
}

}  // namespace Fenwix::Launcher::Tests
