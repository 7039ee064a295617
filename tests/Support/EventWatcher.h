#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Tests {

// Another program (tests/Tools/EventWatcher.cpp) that waits on a named event, as a program waiting
// for a package's update to end would; it holds the event when the constructor returns.
class EventWatcher {
public:
    // The place of a text value below HKEY_CURRENT_USER that the watcher reads the moment it wakes.
    struct WatchedValue {
        std::wstring key;
        std::wstring name;
    };

    explicit EventWatcher(const std::wstring& eventName, const std::optional<WatchedValue>& readOnWaking = {});
    [[nodiscard]] bool Watching() const { return watching_; }
    // The value as the watcher read it when it woke ("(none)" when missing); none before it woke.
    [[nodiscard]] std::optional<std::wstring> ValueReadOnWaking() const;
    // 0 once the event was set, 1 when the watcher's own time ran out; none while it still waits.
    [[nodiscard]] std::optional<DWORD> ExitCodeWithin(std::uint32_t milliseconds) const {
        return process_->WaitForExit(milliseconds);
    }

private:
    TemporaryDirectory folder_;
    std::unique_ptr<BackgroundProcess> process_;
    bool watching_ = false;
};

}  // namespace Fenwix::Launcher::Tests
