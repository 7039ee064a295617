#pragma once

#include <string_view>

#include "Launcher/System/Errors.h"

namespace Fenwix::Launcher::Packages::Models {

// An installation folder that already holds a different package.
class PackageConflictException final : public System::ErrorKind<L"PackageConflictException"> {
public:
    PackageConflictException(std::wstring_view foundPackageId, std::wstring_view packageIdToInstall);
};

}  // namespace Fenwix::Launcher::Packages::Models
