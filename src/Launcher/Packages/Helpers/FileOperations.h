#pragma once

#include <string>

namespace Fenwix::Launcher::Packages::Helpers::FileOperations {

// Copies every file below the source folder (hidden and system files too) to the same relative path
// below the destination, creating folders as needed and replacing existing files. Empty folders are
// not reproduced. The first error ends the copy and reaches the caller; files copied so far stay.
void CopyDirectory(const std::wstring& sourceDirectory, const std::wstring& destinationDirectory);

}  // namespace Fenwix::Launcher::Packages::Helpers::FileOperations
