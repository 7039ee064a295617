#pragma once

#include <string>

#include "Launcher/Packages/Helpers/InstallationType.h"
#include "Launcher/Telemetry/Models/OperationIssues.h"

namespace Fenwix::Launcher::Packages::Registry::RegistryFileManager {

// The folder that holds the undo records of the packages for an installation type.
[[nodiscard]] std::wstring GetPackagesBasePath(Helpers::InstallationType installationType);
// The undo-record folder of one package version.
[[nodiscard]] std::wstring GetRegistryStorageDirectory(const std::wstring& packageId, const std::wstring& version,
                                                       Helpers::InstallationType installationType);

// Undoes the registry settings recorded for one package version and removes its records; errors reach
// the caller.
void RevertRegistryFiles(const std::wstring& packageId, const std::wstring& version,
                         Helpers::InstallationType installationType, Telemetry::OperationIssues* issues);

}  // namespace Fenwix::Launcher::Packages::Registry::RegistryFileManager
