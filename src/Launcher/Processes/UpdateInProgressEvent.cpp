#include "Launcher/Processes/UpdateInProgressEvent.h"

#include <exception>

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Names.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Win32/Synchronization.h"

namespace Fenwix::Launcher::Processes {
namespace {

std::wstring FullText(const std::exception& error) { return Base::ExceptionExtensions::GetFullMessage(error, 10); }

}  // namespace

Processes::UpdateInProgressEvent::UpdateInProgressEvent(std::wstring eventName, Win32::UniqueHandle eventHandle)
    : eventName_(std::move(eventName)), eventHandle_(std::move(eventHandle)) {}

Processes::UpdateInProgressEvent::~UpdateInProgressEvent() {
    Complete();
    Dispose();
}

std::unique_ptr<UpdateInProgressEvent> Processes::UpdateInProgressEvent::Create(
    const std::optional<std::wstring>& packageId, Models::InstallationType installationType) {
    std::unique_ptr<UpdateInProgressEvent> inert(new UpdateInProgressEvent());
    if (installationType == Models::InstallationType::Virtualized || Base::Text::IsBlank(packageId)) {
        return inert;
    }
    const std::wstring name = Base::Names::UpdateInProgressEventPrefix + *packageId;
    try {
        Win32::NamedEvent event = Win32::CreateOrOpenManualResetEvent(name);
        if (event.existed) {
            // A watcher may still hold the event an earlier update left set.
            Win32::ResetEventOrThrow(event.handle.get());
        }
        return std::unique_ptr<UpdateInProgressEvent>(new UpdateInProgressEvent(name, std::move(event.handle)));
    } catch (const std::exception& error) {
        Logging::Logger::Warning(L"Failed to create update-in-progress event '" + name + L"': " + FullText(error));
        return inert;
    }
}

void Processes::UpdateInProgressEvent::Complete() {
    const HANDLE handle = eventHandle_.Peek();
    if (IsDisposed() || handle == nullptr) {
        return;
    }
    try {
        Win32::SetEventOrThrow(handle);
    } catch (const std::exception& error) {
        Logging::Logger::Warning(L"Failed to signal update-in-progress event '" + eventName_.value_or(L"") + L"': " +
                                 FullText(error));
    }
}

void Processes::UpdateInProgressEvent::Dispose() {
    if (isDisposed_.exchange(true)) {
        return;
    }
    try {
        Win32::CloseHandleOrThrow(eventHandle_.Take());
    } catch (const std::exception& error) {
        Logging::Logger::Warning(L"Failed to dispose update-in-progress event '" + eventName_.value_or(L"") + L"': " +
                                 FullText(error));
    }
}

}  // namespace Fenwix::Launcher::Processes
