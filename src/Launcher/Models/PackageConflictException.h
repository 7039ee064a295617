#pragma once

#include <string_view>

#include "Launcher/Base/Errors.h"

namespace Fenwix::Launcher::Models {

// An installation folder that already holds a different package.
class PackageConflictException final : public Base::ErrorKind<L"PackageConflictException"> {
public:
    PackageConflictException(std::wstring_view foundPackageId, std::wstring_view packageIdToInstall);
};

}  // namespace Fenwix::Launcher::Models
