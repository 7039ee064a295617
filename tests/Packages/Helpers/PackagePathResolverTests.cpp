/*
 * Checks that GetPackageRoot answers with the Program Files folder for Virtualized and with the
 * local application data folder for the other two installation types.
 */
#include <gtest/gtest.h>

#include <shlobj.h>

#include "Launcher/Packages/Helpers/PackagePathResolver.h"
#include "Launcher/Win32/Environment.h"

namespace Fenwix::Launcher::Packages::Helpers {
namespace {

TEST(PackagePathResolver, VirtualizedPackagesLiveInProgramFiles) {
    EXPECT_EQ(PackagePathResolver::GetPackageRoot(InstallationType::Virtualized),
              Win32::GetKnownFolderPath(FOLDERID_ProgramFiles));
}

TEST(PackagePathResolver, PerUserAndMachineWidePackagesLiveInLocalApplicationData) {
    const std::wstring localApplicationData = Win32::GetKnownFolderPath(FOLDERID_LocalAppData);
    // Without this check the two comparisons below would also pass if both sides were empty.
    EXPECT_FALSE(localApplicationData.empty());
    EXPECT_EQ(PackagePathResolver::GetPackageRoot(InstallationType::PerUser), localApplicationData);
    EXPECT_EQ(PackagePathResolver::GetPackageRoot(InstallationType::MachineWide), localApplicationData);
}

}  // namespace
}  // namespace Fenwix::Launcher::Packages::Helpers
