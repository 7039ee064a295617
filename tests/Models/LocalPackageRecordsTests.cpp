#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Models/DownloadedPackage.h"
#include "Launcher/Models/InstalledPackage.h"
#include "Launcher/Models/PackageConflictException.h"
#include "Launcher/Models/UpdateAnalysisResult.h"

namespace Fenwix::Launcher::Models {
namespace {

FileUpdatePlan Plan(std::wstring path, FileUpdateAction action, bool locked = false) {
    return FileUpdatePlan{std::move(path), L"CURRENT", L"TARGET", locked, action};
}

std::vector<std::wstring> PathsOf(const std::vector<FileUpdatePlan>& plans) {
    std::vector<std::wstring> paths;
    for (const FileUpdatePlan& plan : plans) {
        paths.push_back(plan.RelativePath);
    }
    return paths;
}

using Paths = std::vector<std::wstring>;

TEST(UpdateAnalysisResult, WithoutPlansEveryViewIsEmptyAndNothingBlocks) {
    const UpdateAnalysisResult result;
    EXPECT_TRUE(result.CanProceed());
    EXPECT_TRUE(result.BlockedFiles().empty());
    EXPECT_TRUE(result.FilesToUpdate().empty());
    EXPECT_TRUE(result.FilesToSkip().empty());
    EXPECT_EQ(result.GetBlockedReason(), L"");
}

TEST(UpdateAnalysisResult, ViewsKeepPlanOrderAcrossActions) {
    const UpdateAnalysisResult result{{Plan(L"a", FileUpdateAction::Create), Plan(L"b", FileUpdateAction::Skip, true),
                                       Plan(L"c", FileUpdateAction::Update), Plan(L"d", FileUpdateAction::Skip),
                                       Plan(L"e", FileUpdateAction::Create), Plan(L"f", FileUpdateAction::Update)}};
    EXPECT_EQ(PathsOf(result.FilesToUpdate()), (Paths{L"a", L"c", L"e", L"f"}));
    EXPECT_EQ(PathsOf(result.FilesToSkip()), (Paths{L"b", L"d"}));
    EXPECT_TRUE(result.BlockedFiles().empty());
    // A locked file that already has the target hash does not block.
    EXPECT_TRUE(result.CanProceed());
    EXPECT_EQ(result.GetBlockedReason(), L"");
}

TEST(UpdateAnalysisResult, OneBlockedPlanNamesItsPathAlone) {
    const UpdateAnalysisResult result{
        {Plan(L"app.exe", FileUpdateAction::Update), Plan(L"bin\\core.dll", FileUpdateAction::Blocked, true)}};
    EXPECT_FALSE(result.CanProceed());
    EXPECT_EQ(PathsOf(result.BlockedFiles()), (Paths{L"bin\\core.dll"}));
    EXPECT_EQ(result.GetBlockedReason(), L"Cannot update: 1 file(s) are locked and need updating: bin\\core.dll");
}

TEST(UpdateAnalysisResult, BlockedPlansAreCountedAndJoinedInPlanOrder) {
    const UpdateAnalysisResult result{{Plan(L"z.dll", FileUpdateAction::Blocked, true),
                                       Plan(L"m.dll", FileUpdateAction::Create),
                                       Plan(L"a.dll", FileUpdateAction::Blocked, true)}};
    EXPECT_EQ(result.GetBlockedReason(), L"Cannot update: 2 file(s) are locked and need updating: z.dll, a.dll");
}

TEST(UpdateAnalysisResult, ChangingAReturnedListChangesNothingStored) {
    const UpdateAnalysisResult result{{Plan(L"a", FileUpdateAction::Update)}};
    std::vector<FileUpdatePlan> toUpdate = result.FilesToUpdate();
    toUpdate.clear();
    toUpdate.push_back(Plan(L"x", FileUpdateAction::Blocked));
    EXPECT_EQ(PathsOf(result.FilesToUpdate()), (Paths{L"a"}));
    EXPECT_EQ(result.FilePlans.size(), 1U);
    EXPECT_TRUE(result.CanProceed());
}

TEST(PackageConflictException, NamesThePackageToInstallFirst) {
    const PackageConflictException error(L"Found.Package", L"Wanted.Package");
    EXPECT_EQ(error.Message(),
              L"Cannot install 'Wanted.Package' - directory already contains different package 'Found.Package'");
    EXPECT_EQ(error.TypeName(), L"PackageConflictException");
    const Base::LauncherError& general = error;
    EXPECT_EQ(Base::ExceptionExtensions::GetFullMessage(general, 10),
              L"PackageConflictException: Cannot install 'Wanted.Package' - directory already contains different "
              L"package 'Found.Package'.");
}

TEST(InstalledPackage, AutoStartIsOnUnlessRecordedOtherwise) {
    const InstalledPackage package;
    EXPECT_TRUE(package.AutoStart);
    EXPECT_FALSE(package.Version.has_value());
    EXPECT_EQ(package, InstalledPackage{});
}

TEST(DownloadedPackage, SharesItsManifestAndIssuesAndComparesThemByIdentity) {
    const auto manifest = std::make_shared<const PackageManifest>();
    const auto issues = std::make_shared<Reports::OperationIssues>();
    const DownloadedPackage package{L"A", L"1.0", L"C:\\Temp\\A", manifest, L"HASH", issues};
    const DownloadedPackage same = package;
    EXPECT_EQ(same, package);
    DownloadedPackage otherList = package;
    otherList.Issues = std::make_shared<Reports::OperationIssues>();
    EXPECT_NE(otherList, package);
    DownloadedPackage otherManifest = package;
    otherManifest.Manifest = std::make_shared<const PackageManifest>();
    EXPECT_NE(otherManifest, package);

    // The installer adds to the list the download recorded into.
    same.Issues->Add(L"package-installation-failed", L"message");
    EXPECT_EQ(issues->Count(), 1);
}

}  // namespace
}  // namespace Fenwix::Launcher::Models
