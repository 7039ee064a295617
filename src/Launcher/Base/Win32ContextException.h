#pragma once

#include <cstdint>
#include <string>

#include "Launcher/Base/Errors.h"

namespace Fenwix::Launcher::Base {

// A failed Windows call: the error code, the system's text for it and what was being done.
class Win32ContextException : public WindowsError {
public:
    Win32ContextException(std::int32_t errorCode, std::wstring context);

    [[nodiscard]] std::wstring_view TypeName() const noexcept override { return L"Win32ContextException"; }
    [[nodiscard]] std::wstring Message() const override;
    [[nodiscard]] const std::wstring& Context() const noexcept { return context_; }
    [[nodiscard]] const std::wstring& SystemText() const noexcept { return systemText_; }

    // The system message table's text for a code, or "Unknown error (0x…)".
    [[nodiscard]] static std::wstring FormatSystemText(std::int32_t errorCode);

private:
    std::wstring context_;
    std::wstring systemText_;
};

// Throws Win32ContextException for GetLastError() or a returned status.
[[noreturn]] void ThrowLastError(std::wstring context);
[[noreturn]] void ThrowWin32Error(std::int32_t errorCode, std::wstring context);
void ThrowIfFailed(long status, std::wstring context);
// Throws Win32ContextException carrying the HRESULT when it reports a failure (S_FALSE is success).
void ThrowIfFailedHresult(long hresult, std::wstring context);

}  // namespace Fenwix::Launcher::Base
