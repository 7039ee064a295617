#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Fenwix::Launcher::Packages::Helpers::ZipArchive {

// Extracts every entry of a ZIP archive (stored or deflated, ZIP64 included) into the folder,
// creating it and any sub-folders. Existing files are never overwritten. The whole archive is checked
// before anything is written; it fails with an IoError and writes nothing when it is corrupt, spanned,
// encrypted or uses another compression method; when a local header differs from its central entry
// (name, method, sizes) or entries share or overlap local records; when a name is absolute, has a
// drive or UNC prefix, a ".." segment, a colon or would otherwise resolve outside the folder, or has
// a segment Windows would rename or refuse (PathHelper::FindNameProblem: trailing dots or blanks,
// device names, wildcards); or when the files it declares would leave less than 256 MiB free on the
// destination's volume or exceed 16 GiB together.
// Damage found in an entry's data (deflate errors, sizes, its CRC-32) ends the extraction with an
// IoError: the entries extracted before stay, the failing entry's file is removed.
void ExtractToDirectory(const std::wstring& archivePath, const std::wstring& destinationDirectory);

namespace Testing {
// Answers the free bytes of a folder's volume instead of the system; empty restores the system's answer.
void SetFreeSpaceProbe(std::function<std::uint64_t(const std::wstring&)> probe);
}  // namespace Testing

}  // namespace Fenwix::Launcher::Packages::Helpers::ZipArchive
