#include "Launcher/Packages/Helpers/ManifestFile.h"

#include "Launcher/Base/Text.h"
#include "Launcher/Packages/Models/PackageJsonContext.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Packages::Helpers::ManifestFile {

std::optional<Models::PackageManifest> Read(const std::wstring& path) {
    const std::wstring text = Base::Text::DecodeText(Win32::ReadFile(path));
    return Models::PackageJsonContext::Default().PackageManifest().Read(std::wstring_view(text));
}

}  // namespace Fenwix::Launcher::Packages::Helpers::ManifestFile
