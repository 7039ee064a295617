#include "Launcher/Folders/ManifestFile.h"

#include "Launcher/Models/PackageJsonContext.h"
#include "Launcher/Win32/TextFile.h"

namespace Fenwix::Launcher::Folders::ManifestFile {

std::optional<Models::PackageManifest> Read(const std::wstring& path) {
    const std::wstring text = Win32::ReadAllText(path);
    return Models::PackageJsonContext::Default().PackageManifest().Read(std::wstring_view(text));
}

}  // namespace Fenwix::Launcher::Folders::ManifestFile
