#pragma once

#include <string>

namespace Fenwix::Launcher::Install::FileOperations {

// Copies every file below the source folder (hidden and system files too) to the same relative path
// below the destination, creating folders as needed and replacing existing files. Empty folders are
// not reproduced. A source that holds a link is refused (SecurityError) before anything is copied, and
// nothing is written below the destination through a link (see Win32::HeldFolders::CopyInto). The
// first error ends the copy and reaches the caller; files copied so far stay.
void CopyDirectory(const std::wstring& sourceDirectory, const std::wstring& destinationDirectory);

}  // namespace Fenwix::Launcher::Install::FileOperations
