#include "Launcher/Base/Win32ContextException.h"

#include <windows.h>

#include <cwchar>
#include <memory>
#include <string_view>

namespace Fenwix::Launcher::Base {
namespace {

struct LocalMemoryRelease {
    void operator()(wchar_t* memory) const noexcept { ::LocalFree(memory); }
};

// No arguments are passed for placeholders such as %1 in a system message, so inserts have to be
// ignored or formatting such a text would fail.
constexpr DWORD kFormatFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY;

std::wstring TrimControlTail(std::wstring_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] <= L' ') {
        --end;
    }
    return std::wstring(text.substr(0, end));
}

std::wstring FormatIntoAllocatedBuffer(DWORD code) {
    wchar_t* allocated = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter receives the address of a pointer,
    // which is why it is cast.
    const DWORD length = ::FormatMessageW(kFormatFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 0,
                                          reinterpret_cast<wchar_t*>(&allocated), 0, nullptr);
    // Takes ownership before the copy below, so the buffer is freed even when that copy throws.
    const std::unique_ptr<wchar_t, LocalMemoryRelease> owner(allocated);
    return length == 0 ? std::wstring() : std::wstring(allocated, length);
}

}  // namespace

Win32ContextException::Win32ContextException(std::int32_t errorCode, std::wstring context)
    : WindowsError(errorCode, std::wstring()), context_(std::move(context)), systemText_(FormatSystemText(errorCode)) {}

std::wstring Win32ContextException::FormatSystemText(std::int32_t errorCode) {
    const auto code = static_cast<DWORD>(errorCode);
    wchar_t buffer[256];
    const DWORD length = ::FormatMessageW(kFormatFlags, nullptr, code, 0, buffer, 256, nullptr);
    std::wstring text = length != 0 ? std::wstring(buffer, length) : std::wstring();
    // Only a text too long for the stack buffer gets a second try; any other failure leaves it
    // empty and falls through to the hex form.
    if (length == 0 && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        text = FormatIntoAllocatedBuffer(code);
    }
    text = TrimControlTail(text);
    if (text.empty()) {
        wchar_t hex[16];
        // The unsigned cast prints -1 as ffffffff; eight digits and the terminator fit the 16
        // characters.
        std::swprintf(hex, 16, L"%x", static_cast<unsigned>(code));
        return L"Unknown error (0x" + std::wstring(hex) + L")";
    }
    return text;
}

std::wstring Win32ContextException::Message() const {
    return context_ + L": " + systemText_ + L" (error " + std::to_wstring(ErrorCode()) + L")";
}

void ThrowWin32Error(std::int32_t errorCode, std::wstring context) {
    throw Win32ContextException(errorCode, std::move(context));
}

void ThrowLastError(std::wstring context) {
    ThrowWin32Error(static_cast<std::int32_t>(::GetLastError()), std::move(context));
}

void ThrowIfFailed(long status, std::wstring context) {
    if (status != ERROR_SUCCESS) {
        ThrowWin32Error(static_cast<std::int32_t>(status), std::move(context));
    }
}

void ThrowIfFailedHresult(long hresult, std::wstring context) {
    if (FAILED(hresult)) {
        ThrowWin32Error(static_cast<std::int32_t>(hresult), std::move(context));
    }
}

}  // namespace Fenwix::Launcher::Base
