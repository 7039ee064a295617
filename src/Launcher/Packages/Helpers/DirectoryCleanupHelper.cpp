#include "Launcher/Packages/Helpers/DirectoryCleanupHelper.h"

#include "Launcher/Base/Errors.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Packages::Helpers::DirectoryCleanupHelper {

void DeleteDirectory(const std::wstring& path) {
    if (!Win32::DirectoryExists(path)) {
        return;
    }
    // Ending a folder's processes and the retried deletion are not part of this build.
    throw Base::InvalidOperationError(L"Directory removal is not available in this build");
}

}  // namespace Fenwix::Launcher::Packages::Helpers::DirectoryCleanupHelper
