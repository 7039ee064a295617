#pragma once

#include <string>

namespace Fenwix::Launcher::Packages::Helpers::DirectoryCleanupHelper {

// Ends the processes running from a folder, deletes the folder with everything in it (retrying) and
// removes the parent folders left empty; a missing folder is nothing to do. Raises the error of the
// last try.
void DeleteDirectory(const std::wstring& path);

}  // namespace Fenwix::Launcher::Packages::Helpers::DirectoryCleanupHelper
