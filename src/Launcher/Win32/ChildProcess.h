#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Launcher/Base/Seam.h"

namespace Fenwix::Launcher::Win32 {

// Starts a program directly (no shell, no window, the caller's working folder) with the argument text
// as it stands, and waits for it to end without a time limit. The exit code is not read. The program
// is found as its command line would find it: a name without a folder in the launcher's folder, the
// current folder, the system folders and then the PATH, with ".exe" added to a name without an
// extension; it is quoted, so that the arguments never change which program runs. A program text
// holding a quotation mark is an ArgumentError.
void RunWithoutWindowAndWait(const std::wstring& program, const std::wstring& arguments);

struct ProgramErrorOutput {
    std::uint32_t exitCode = 0;
    // What the program wrote to standard error, read as text of the console's code page; only its
    // first bytes are kept.
    std::wstring standardError;
};

// Starts a program like RunWithoutWindowAndWait, with standard input and output on the NUL device
// and standard error read while it runs (so that a program writing a lot never blocks on a full
// pipe), and waits for it to end without a time limit. The reading ends with the program, not with
// the pipe, which a process it started may go on holding. Of standard error the first keptBytes are
// kept and the rest is read and dropped. The program inherits no handle but these three.
[[nodiscard]] ProgramErrorOutput RunWithoutWindowReadingErrors(const std::wstring& program,
                                                               const std::wstring& arguments, std::size_t keptBytes);

// Starts a program like RunWithoutWindowAndWait with its standard input, output and error on the NUL
// device, and waits through the clock seam. Its exit code, or none when it did not end in time: it is
// then killed. The program inherits no handle but the NUL device.
[[nodiscard]] std::optional<DWORD> RunHiddenWithTimeout(const std::wstring& program, const std::wstring& arguments,
                                                        std::uint32_t timeoutMilliseconds);

// Reached with the program and the whole command line of every start above, just before the start, so
// that tests see exactly what a real run was given.
FENWIX_SEAM(StartSeam, void(const std::wstring& program, const std::wstring& commandLine));

}  // namespace Fenwix::Launcher::Win32
