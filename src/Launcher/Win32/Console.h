#pragma once

#include <string_view>

namespace Fenwix::Launcher::Win32 {

// Writes one line (CR LF) to standard output: UTF-16 to a console, UTF-8 to a pipe or file.
void WriteStandardOutputLine(std::wstring_view line);

}  // namespace Fenwix::Launcher::Win32
