/*
 * Copies a folder tree file by file, reusing each file's path relative to the source below the
 * destination.
 */
#include "Launcher/Packages/Helpers/FileOperations.h"

#include <vector>

#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Packages::Helpers::FileOperations {

void CopyDirectory(const std::wstring& sourceDirectory, const std::wstring& destinationDirectory) {
    for (const std::wstring& relative : Win32::ListFilesBelow(sourceDirectory)) {
        const std::wstring target = Win32::JoinPath(destinationDirectory, relative);
        // Must come before the copy, as Windows doesn't create missing folders when it copies a
        // file.
        Win32::CreateDirectories(Win32::GetDirectoryName(target));
        Win32::CopyFileOrThrow(Win32::JoinPath(sourceDirectory, relative), target, true);
    }
}

}  // namespace Fenwix::Launcher::Packages::Helpers::FileOperations
