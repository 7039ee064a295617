#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Launcher/Models/InstallationType.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Processes {

// The named event "Fenwix-Launcher-UpdateInProgress-<package id>" that stays unsignalled while a
// package is updated in place and is set when the update ends, so that other processes can wait for
// its end. The update ends when its owner lets the instance go: the destructor sets the event and
// then closes it, however the update ended. An inert instance (virtualized installations, a blank id,
// a failed creation) owns nothing and does nothing. No operation throws.
class UpdateInProgressEvent {
public:
    // Creates the event unsignalled, or opens it and resets it when it exists already.
    [[nodiscard]] static std::unique_ptr<UpdateInProgressEvent> Create(const std::optional<std::wstring>& packageId,
                                                                       Models::InstallationType installationType);

    UpdateInProgressEvent(const UpdateInProgressEvent&) = delete;
    UpdateInProgressEvent& operator=(const UpdateInProgressEvent&) = delete;
    // Complete, then Dispose.
    ~UpdateInProgressEvent();

    // Sets the event, releasing every waiter; nothing after Dispose.
    void Complete();
    // Closes this process's handle once, however many threads call it; the event is not set.
    void Dispose();

    [[nodiscard]] const std::optional<std::wstring>& EventName() const noexcept { return eventName_; }
    // The owned handle; null for an inert instance and after Dispose.
    [[nodiscard]] HANDLE EventHandle() const noexcept { return eventHandle_.Peek(); }
    [[nodiscard]] bool IsDisposed() const noexcept { return isDisposed_.load(); }

private:
    UpdateInProgressEvent() = default;
    UpdateInProgressEvent(std::wstring eventName, Win32::UniqueHandle eventHandle);

    std::optional<std::wstring> eventName_;
    Win32::AtomicUniqueHandle eventHandle_;
    std::atomic<bool> isDisposed_{false};
};

}  // namespace Fenwix::Launcher::Processes
