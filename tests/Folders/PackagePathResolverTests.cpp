#include <gtest/gtest.h>

#include <shlobj.h>

#include "Launcher/Folders/PackagePathResolver.h"
#include "Launcher/Win32/Environment.h"

namespace Fenwix::Launcher::Folders {
namespace {

TEST(PackagePathResolver, VirtualizedPackagesLiveInProgramFiles) {
    EXPECT_EQ(Folders::PackagePathResolver::GetPackageRoot(Models::InstallationType::Virtualized),
              Win32::GetKnownFolderPath(FOLDERID_ProgramFiles));
}

TEST(PackagePathResolver, PerUserAndMachineWidePackagesLiveInLocalApplicationData) {
    const std::wstring localApplicationData = Win32::GetKnownFolderPath(FOLDERID_LocalAppData);
    EXPECT_FALSE(localApplicationData.empty());
    EXPECT_EQ(Folders::PackagePathResolver::GetPackageRoot(Models::InstallationType::PerUser), localApplicationData);
    EXPECT_EQ(Folders::PackagePathResolver::GetPackageRoot(Models::InstallationType::MachineWide),
              localApplicationData);
}

}  // namespace
}  // namespace Fenwix::Launcher::Folders
