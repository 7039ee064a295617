#pragma once

#include <string>

namespace Fenwix::Launcher::Win32 {

// Starts a program directly (no shell, no window, the caller's working folder) with the argument text
// as it stands, and waits for it to end without a time limit. The exit code is not read.
void RunWithoutWindowAndWait(const std::wstring& program, const std::wstring& arguments);

}  // namespace Fenwix::Launcher::Win32
