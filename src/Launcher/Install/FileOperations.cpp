#include "Launcher/Install/FileOperations.h"

#include <optional>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Links.h"

namespace Fenwix::Launcher::Install::FileOperations {

void CopyDirectory(const std::wstring& sourceDirectory, const std::wstring& destinationDirectory) {
    if (const std::optional<std::wstring> link = Win32::FindLinkInside(sourceDirectory)) {
        throw Base::SecurityError(L"'" + *link + L"' is a link: nothing is copied from where it points");
    }
    // Made with the first file: a source without files gives no destination.
    std::optional<Win32::HeldFolders> folders;
    for (const std::wstring& relative : Win32::ListFilesBelow(sourceDirectory)) {
        if (!folders) {
            folders.emplace(destinationDirectory);
        }
        folders->CopyInto(Win32::JoinPath(sourceDirectory, relative), Win32::JoinPath(destinationDirectory, relative),
                          true);
    }
}

}  // namespace Fenwix::Launcher::Install::FileOperations
