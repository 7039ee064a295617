#include "Launcher/Models/PackageConflictException.h"

#include <string>

namespace Fenwix::Launcher::Models {
namespace {

std::wstring ConflictMessage(std::wstring_view foundPackageId, std::wstring_view packageIdToInstall) {
    return L"Cannot install '" + std::wstring(packageIdToInstall) +
           L"' - directory already contains different package '" + std::wstring(foundPackageId) + L"'";
}

}  // namespace

PackageConflictException::PackageConflictException(std::wstring_view foundPackageId,
                                                   std::wstring_view packageIdToInstall)
    : ErrorKind(ConflictMessage(foundPackageId, packageIdToInstall)) {}

}  // namespace Fenwix::Launcher::Models
