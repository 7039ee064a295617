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
    explicit EventWatcher(const std::wstring& eventName);
    [[nodiscard]] bool Watching() const { return watching_; }
    // 0 once the event was set, 1 when the watcher's own time ran out; none while it still waits.
    [[nodiscard]] std::optional<DWORD> ExitCodeWithin(std::uint32_t milliseconds) const {
        return process_->WaitForExit(milliseconds);
    }

private:
    std::unique_ptr<BackgroundProcess> process_;
    bool watching_ = false;
};

}  // namespace Fenwix::Launcher::Tests
