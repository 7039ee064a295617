#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Fenwix::Launcher::Win32 {

// Starts a program directly (no shell, no window, the caller's working folder) with the argument text
// as it stands, and waits for it to end without a time limit. The exit code is not read.
void RunWithoutWindowAndWait(const std::wstring& program, const std::wstring& arguments);

// Starts a program the same way with its standard input, output and error on the null device, and
// waits through the clock seam. Its exit code, or none when it did not end in time: it is then killed.
[[nodiscard]] std::optional<DWORD> RunHiddenWithTimeout(const std::wstring& program, const std::wstring& arguments,
                                                        std::uint32_t timeoutMilliseconds);

}  // namespace Fenwix::Launcher::Win32
