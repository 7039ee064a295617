#pragma once

#include <string>

namespace Fenwix::Launcher::Packages::Helpers::ZipArchive {

// Extracts every entry of a ZIP archive (stored or deflated, ZIP64 included) into the folder,
// creating it and any sub-folders. Existing files are never overwritten. The whole central directory
// is checked before anything is written: an archive that is corrupt, spanned, encrypted, uses another
// compression method or holds a name that is absolute, has a drive or UNC prefix, a ".." segment, a
// colon or would otherwise resolve outside the folder fails with an IoError and writes nothing.
// Damage found in an entry's data ends the extraction with an IoError: the entries extracted before
// stay, the failing entry's file is removed.
void ExtractToDirectory(const std::wstring& archivePath, const std::wstring& destinationDirectory);

}  // namespace Fenwix::Launcher::Packages::Helpers::ZipArchive
