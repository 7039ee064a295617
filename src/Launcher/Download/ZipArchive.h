#pragma once

#include <cstdint>
#include <string>

#include "Launcher/Base/Seam.h"

namespace Fenwix::Launcher::Download::ZipArchive {

// Extracts every entry of a ZIP archive (stored or deflated, ZIP64 included) into the folder,
// creating it and any sub-folders. Existing files are never overwritten. The whole archive is checked
// before anything is written; it fails with an IoError and writes nothing when it is corrupt, spanned,
// encrypted or uses another compression method; when a local header differs from its central entry
// (name, method, sizes) or entries share or overlap local records; when a name is absolute, has a
// drive or UNC prefix, a ".." segment, a colon or would otherwise resolve outside the folder, or has
// a segment Windows would rename or refuse (Folders::PathHelper::FindNameProblem: trailing dots or blanks,
// device names, wildcards); or when the files it declares would leave less than 256 MiB free on the
// destination's volume or exceed 16 GiB together.
// Two entries naming one file, or a file where an entry needs a folder, are refused before writing too.
// The folders are made first and held while the files are written, on up to four threads at once,
// each file created new (never through anything already at its name). Damage found in an entry's data
// (deflate errors, sizes, its CRC-32), or any other failure while writing, ends the extraction with an
// IoError and leaves nothing of it behind: the files written go, and the folders it made.
void ExtractToDirectory(const std::wstring& archivePath, const std::wstring& destinationDirectory);

// Answers the free bytes of a folder's volume instead of the system.
FENWIX_SEAM(FreeSpaceSeam, std::uint64_t(const std::wstring& folder));
// Reached on the extracting thread with each file's full path just before the file is created; an
// exception a test throws there fails that entry.
FENWIX_SEAM(BeforeFileSeam, void(const std::wstring& target));

}  // namespace Fenwix::Launcher::Download::ZipArchive
