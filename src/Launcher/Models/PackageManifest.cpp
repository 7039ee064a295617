#include "Launcher/Models/PackageManifest.h"

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"

namespace Fenwix::Launcher::Models {
namespace {

bool Contains(const std::wstring& text, std::wstring_view part) { return text.find(part) != std::wstring::npos; }

// A leading separator, or a drive letter and a colon.
bool IsRooted(const std::wstring& path) {
    if (!path.empty() && (path.front() == L'\\' || path.front() == L'/')) {
        return true;
    }
    return path.size() >= 2 && Base::Text::IsAsciiLetter(path[0]) && path[1] == L':';
}

[[noreturn]] void Reject(const wchar_t* rule) { throw Base::SecurityError(rule); }

void ValidatePackageId(const std::optional<std::wstring>& packageId) {
    if (Base::Text::IsBlank(packageId)) {
        Reject(L"PackageId cannot be empty");
    }
    if (Contains(*packageId, L"\\") || Contains(*packageId, L"/")) {
        Reject(L"PackageId cannot contain path separators");
    }
    if (Contains(*packageId, L"..")) {
        Reject(L"PackageId cannot contain '..' sequences");
    }
}

void ValidateInstallPath(const std::optional<std::wstring>& installPath) {
    if (Base::Text::IsBlank(installPath)) {
        Reject(L"InstallPath cannot be empty");
    }
    if (Contains(*installPath, L"..")) {
        Reject(L"InstallPath cannot contain '..' sequences");
    }
    if (IsRooted(*installPath)) {
        Reject(L"InstallPath must be relative");
    }
    if (Contains(*installPath, L"'")) {
        Reject(L"InstallPath cannot contain single quotes");
    }
}

}  // namespace

void PackageFile::Validate() const {
    if (Base::Text::IsBlank(Name)) {
        Reject(L"File name cannot be empty");
    }
    if (Contains(*Name, L"..")) {
        Reject(L"File name cannot contain '..' sequences");
    }
    if (Contains(*Name, L"'")) {
        Reject(L"File name cannot contain single quotes");
    }
    if (IsRooted(*Name)) {
        Reject(L"File name must be relative");
    }
    if (Location == FileLocation::Registry && !Base::Text::EndsWithAsciiIgnoreCase(*Name, L".hkcu.reg") &&
        !Base::Text::EndsWithAsciiIgnoreCase(*Name, L".hklm.reg")) {
        Reject(L"Registry files must have .hkcu.reg or .hklm.reg extension");
    }
}

void PackageManifest::Validate() const {
    ValidatePackageId(PackageId);
    ValidateInstallPath(InstallPath);
    if (!Files) {
        Reject(L"Files list cannot be missing");
    }
    for (const auto& file : *Files) {
        if (!file) {
            Reject(L"File entry cannot be null");
        }
        file->Validate();
    }
}

}  // namespace Fenwix::Launcher::Models
