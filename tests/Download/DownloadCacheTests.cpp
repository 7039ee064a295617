#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures/UpdateFixtures.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Download/DownloadCache.h"
#include "Launcher/Download/HashVerifier.h"
#include "Launcher/Download/ZipArchive.h"
#include "Launcher/Service/ServiceClient.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/Seams.h"

namespace Fenwix::Launcher::Tests {
namespace {

namespace DownloadCache = Download::DownloadCache;
using Models::PackageDownloadInfo;
using Reports::OperationIssues;
using namespace UpdateFixtures;

std::vector<std::wstring> IssueTypesOf(const OperationIssues& issues) {
    std::vector<std::wstring> types;
    for (const auto& issue : issues.Items()) {
        types.push_back(issue.Type.value_or(L""));
    }
    return types;
}

std::wstring CacheEntry(const std::wstring& packageId, const std::wstring& archiveBase) {
    return Win32::JoinPath(Win32::JoinPath(CacheDirectory(), packageId), archiveBase);
}

// Everything below the launcher's temporary folder, with "\" separators.
std::vector<std::wstring> TemporaryFiles() { return ListFiles(Win32::GetDirectoryName(CacheDirectory())); }

class DownloadCacheTest : public UpdateServiceTest {
protected:
    // A fresh start inside one test, for a table of cases.
    void StartOver() {
        ClearLauncherState();
        TestService::Reset();
        PointApiBaseUriToService();
        issues_ = std::make_shared<OperationIssues>();
    }

    std::optional<Models::DownloadedPackage> Download(
        const std::wstring& packageId, const std::wstring& version,
        const std::optional<std::wstring>& currentVersion = std::nullopt) {
        return DownloadCache::DownloadAndVerifyPackage(Models::RequiredPackage{packageId, version}, currentVersion,
                                                       issues_);
    }

    std::vector<std::wstring> Issues() const { return IssueTypesOf(*issues_); }

    std::shared_ptr<OperationIssues> issues_ = std::make_shared<OperationIssues>();
};

TEST(DownloadCacheTexts, ArchiveAddressHasExactlyOneSlashBetweenBaseAndPath) {
    struct Case {
        std::wstring base, relative, expected;
    };
    const std::vector<Case> cases = {
        {L"https://h/dl/", L"/pkg/app-2.0.zip", L"https://h/dl/pkg/app-2.0.zip"},
        {L"https://h/dl", L"pkg/app-2.0.zip", L"https://h/dl/pkg/app-2.0.zip"},
        {L"https://h/dl///", L"///pkg/app-2.0.zip", L"https://h/dl/pkg/app-2.0.zip"},
        {L"https://h", L"app.zip", L"https://h/app.zip"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Service::BuildArchiveUrl(c.base, c.relative), c.expected) << Narrow(c.base + L" + " + c.relative);
    }
}

TEST(DownloadCacheTexts, CacheEntryIsNamedAfterTheArchiveFileWithoutExtension) {
    EXPECT_EQ(DownloadCache::GetArchiveBaseName(L"pkg/app-2.0-slim.zip"), L"app-2.0-slim");
    EXPECT_EQ(DownloadCache::GetArchiveBaseName(L"pkg\\sub\\app-2.0.ZIP"), L"app-2.0");
    EXPECT_EQ(DownloadCache::GetArchiveBaseName(L"app.tar.gz"), L"app.tar");
    EXPECT_EQ(DownloadCache::GetArchiveBaseName(L"noextension"), L"noextension");
}

TEST(DownloadCacheTexts, SizeIsWrittenInMegabytesWithOneDecimal) {
    EXPECT_EQ(DownloadCache::FormatMegabytes(1572864), L"1.5");
    EXPECT_EQ(DownloadCache::FormatMegabytes(0), L"0.0");
    EXPECT_EQ(DownloadCache::FormatMegabytes(1048576), L"1.0");
    EXPECT_EQ(DownloadCache::FormatMegabytes(104858), L"0.1");
    EXPECT_EQ(DownloadCache::FormatMegabytes(10ull * 1024 * 1048576 + 524288), L"10240.5");
}

TEST_F(DownloadCacheTest, FullArchiveIsExtractedVerifiedAndItsZipDeleted) {
    ServePackage({L"App.One", L"1.0", L"app-one-1.0"});

    const auto downloaded = Download(L"App.One", L"1.0");

    ASSERT_TRUE(downloaded.has_value());
    const std::wstring entry = CacheEntry(L"App.One", L"app-one-1.0");
    EXPECT_EQ(downloaded->PackageId, L"App.One");
    EXPECT_EQ(downloaded->Version, L"1.0");
    EXPECT_EQ(downloaded->TempExtractionDirectory, entry);
    EXPECT_EQ(downloaded->ManifestHash, ManifestHash(L"app-one-1.0"));
    EXPECT_EQ(downloaded->Manifest->PackageId, L"App.One");
    EXPECT_EQ(downloaded->Issues, issues_);
    EXPECT_TRUE(Issues().empty());
    EXPECT_EQ(ListFiles(entry), (std::vector<std::wstring>{L"bin\\app.txt", L"config\\settings.hkcu.reg",
                                                           L"data\\readme.txt", L"package-manifest.json"}));
    EXPECT_FALSE(Win32::FileExists(entry + L".zip"));
    EXPECT_EQ(
        LogLinesWith("Downloading 'App.One' v1.0 (full) from " + Narrow(DownloadBaseUri()) + "/pkg/app-one-1.0.zip")
            .size(),
        1u);
    EXPECT_EQ(LogLinesWith("Package 'App.One' v1.0 downloaded and verified (0.0 MB full)").size(), 1u);
}

TEST_F(DownloadCacheTest, ArchivesWrittenByInfoZipAreAccepted) {
    for (const auto& [packageId, version, fixture] : std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>{
             {L"App.Two", L"1.0", L"app-two-1.0"}, {L"App.Three", L"3.1", L"app-three-3.1"}}) {
        ServePackage({packageId, version, fixture});
        const auto downloaded = Download(packageId, version);
        ASSERT_TRUE(downloaded.has_value()) << Narrow(fixture);
        EXPECT_TRUE(
            Download::HashVerifier::VerifyAllFiles(downloaded->TempExtractionDirectory, *downloaded->Manifest, true));
    }
    EXPECT_TRUE(Issues().empty());
}

TEST_F(DownloadCacheTest, IntactCacheEntryIsReusedWithoutTransfer) {
    ServePackage({L"App.One", L"1.0", L"app-one-1.0"});
    ASSERT_TRUE(Download(L"App.One", L"1.0").has_value());

    const auto again = Download(L"App.One", L"1.0");

    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(ArchiveRequestCount(L"app-one-1.0"), 1);
    EXPECT_EQ(LogLinesWith("Using cached package 'App.One' v1.0").size(), 1u);
    EXPECT_TRUE(Issues().empty());
}

TEST_F(DownloadCacheTest, DamagedCacheEntryIsDeletedAndDownloadedAgain) {
    struct Case {
        std::wstring damagedFile;
        std::wstring issue;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {L"package-manifest.json", L"cached-manifest-verification-failed",
         "'App.One' v1.0: Cached manifest verification failed, downloading fresh copy"},
        {L"data\\readme.txt", L"cached-package-verification-failed",
         "'App.One' v1.0: Cached package verification failed, downloading new version"},
    };
    for (const auto& c : cases) {
        StartOver();
        ServePackage({L"App.One", L"1.0", L"app-one-1.0"});
        ASSERT_TRUE(Download(L"App.One", L"1.0").has_value());
        const std::wstring entry = CacheEntry(L"App.One", L"app-one-1.0");
        WriteTextFile(Win32::JoinPath(entry, c.damagedFile), "tampered");
        Win32::WriteFile(Win32::JoinPath(entry, L"left-over.txt"), "from the damaged entry");

        const auto again = Download(L"App.One", L"1.0");

        ASSERT_TRUE(again.has_value()) << Narrow(c.issue);
        EXPECT_EQ(Issues(), std::vector<std::wstring>{c.issue});
        EXPECT_EQ(LogLinesWith(c.logged).size(), 1u);
        EXPECT_EQ(ArchiveRequestCount(L"app-one-1.0"), 2);
        EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(entry, L"left-over.txt")));
        EXPECT_TRUE(Download::HashVerifier::VerifyAllFiles(entry, *again->Manifest, true));
    }
}

struct RejectedArchive {
    std::wstring name;
    std::wstring packageId;
    std::wstring fixture;
    // The manifest hash the service announces; the fixture's own when empty.
    std::wstring announcedHashOf;
    std::vector<std::wstring> issues;
    std::string logged;
};

class RejectedArchiveTest : public DownloadCacheTest, public ::testing::WithParamInterface<RejectedArchive> {};

TEST_P(RejectedArchiveTest, IsRejectedWithItsIssueAndLeavesNothingOutsideItsCacheEntry) {
    const RejectedArchive& c = GetParam();
    ServePackage({c.packageId, L"1.0", c.fixture});
    if (!c.announcedHashOf.empty()) {
        // The same archive, announced with another manifest hash.
        TestService::Reset();
        ServeArchive(c.fixture);
        nlohmann::json info{{"downloadBaseUri", Narrow(DownloadBaseUri())},
                            {"full", Narrow(RelativeArchivePath(c.fixture))},
                            {"packageManifestHash", Narrow(ManifestHash(c.announcedHashOf))}};
        TestService::Reply reply;
        reply.path = L"/api/v1/packages/" + c.packageId + L"/1.0";
        reply.body = info.dump();
        TestService::Script(reply);
    }

    const auto downloaded = Download(c.packageId, L"1.0");

    EXPECT_FALSE(downloaded.has_value());
    EXPECT_EQ(Issues(), c.issues);
    EXPECT_EQ(LogLinesWith(c.logged).size(), 1u) << c.logged;
    const std::wstring entry = CacheEntry(c.packageId, c.fixture);
    EXPECT_FALSE(Win32::DirectoryExists(entry));
    // Nothing of the failed try stays, neither the extraction nor the archive.
    EXPECT_TRUE(TemporaryFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    HostileAndDamaged, RejectedArchiveTest,
    ::testing::Values(RejectedArchive{L"ZipSlip",
                                      L"Evil.Slip",
                                      L"evil-slip-1.0",
                                      L"",
                                      {L"full-download-failed"},
                                      "'Evil.Slip' v1.0: Full package download failed. IOException: "},
                      RejectedArchive{L"ZipSlipWithBackslashes",
                                      L"Evil.Slip",
                                      L"evil-slip-backslash-1.0",
                                      L"",
                                      {L"full-download-failed"},
                                      "'Evil.Slip' v1.0: Full package download failed. IOException: "},
                      RejectedArchive{L"Truncated",
                                      L"App.One",
                                      L"app-one-1.0-truncated",
                                      L"",
                                      {L"full-download-failed"},
                                      "'App.One' v1.0: Full package download failed. IOException: "},
                      // A byte flipped and the CRC-32 made to fit: only the SHA-256 of the manifest tells.
                      RejectedArchive{L"FlippedByte",
                                      L"App.Flip",
                                      L"app-flip-1.0",
                                      L"",
                                      {L"package-verification-failed"},
                                      "'App.Flip' v1.0: Package file hash verification failed"},
                      // The same byte flipped under the entry's CRC-32: the extraction fails on it.
                      RejectedArchive{L"FlippedByteUnderItsCrc",
                                      L"App.Flip",
                                      L"app-flip-crc-1.0",
                                      L"",
                                      {L"full-download-failed"},
                                      "IOException: The archive is corrupt: the data of 'data.bin' does not match "
                                      "its CRC-32."},
                      RejectedArchive{L"UnannouncedManifest",
                                      L"App.One",
                                      L"app-one-1.0",
                                      L"app-two-1.0",
                                      {L"manifest-verification-failed"},
                                      "'App.One' v1.0: Downloaded manifest hash mismatch, retrying"},
                      RejectedArchive{L"AnotherPackage",
                                      L"App.One",
                                      L"other-package-1.0",
                                      L"",
                                      {L"manifest-verification-failed"},
                                      "Package ID mismatch: expected 'App.One', found 'Other.Package' in manifest"}),
    [](const auto& info) { return Narrow(info.param.name); });

TEST_F(DownloadCacheTest, FullArchiveThatCannotBeFetchedIsAnErrorNamingTheAddress) {
    ServePackage({L"App.One", L"1.0", L"app-one-1.0", std::nullopt, false});

    EXPECT_FALSE(Download(L"App.One", L"1.0").has_value());

    ASSERT_EQ(Issues(), std::vector<std::wstring>{L"full-download-failed"});
    const std::wstring message = issues_->Items()[0].Message.value_or(L"");
    EXPECT_TRUE(message.starts_with(L"Full package download failed. HttpRequestException: ")) << Narrow(message);
    EXPECT_TRUE(message.ends_with(L" (" + DownloadBaseUri() + L"/pkg/app-one-1.0.zip)")) << Narrow(message);
    EXPECT_EQ(LogLinesWith("[ERROR] 'App.One' v1.0: Full package download failed.").size(), 1u);
}

TEST_F(DownloadCacheTest, UnknownPackageIsADownloadExceptionWithTheErrorsMessage) {
    EXPECT_FALSE(Download(L"No.Such", L"1.0").has_value());

    ASSERT_EQ(Issues(), std::vector<std::wstring>{L"download-exception"});
    EXPECT_EQ(LogLinesWith("[ERROR] 'No.Such' v1.0: ").size(), 1u);
}

TEST_F(DownloadCacheTest, SlimArchiveIsCompletedFromTheInstallationWhateverTheIdsCase) {
    for (const std::wstring requiredId : {L"App.One", L"app.one"}) {
        StartOver();
        InstallFixture(L"app-one-1.0", Win32::JoinPath(InstallRoot(), L"App One"), L"App.One", L"1.0");
        ServePackage({requiredId, L"2.0", L"app-one-2.0", L"app-one-2.0-slim"});

        const auto downloaded = Download(requiredId, L"2.0", L"1.0");

        ASSERT_TRUE(downloaded.has_value()) << Narrow(requiredId);
        EXPECT_EQ(downloaded->TempExtractionDirectory, CacheEntry(requiredId, L"app-one-2.0-slim"));
        EXPECT_TRUE(Issues().empty());
        EXPECT_EQ(ArchiveRequestCount(L"app-one-2.0"), 0);
        EXPECT_TRUE(Win32::FileExists(Win32::JoinPath(downloaded->TempExtractionDirectory, L"data\\readme.txt")));
        EXPECT_EQ(
            LogLinesWith("Package '" + Narrow(requiredId) + "' v2.0 downloaded and verified (0.0 MB slim)").size(), 1u);
    }
}

// The files come over a few at once; a name the manifest lists twice, in any letter case, is copied once.
TEST_F(DownloadCacheTest, SlimCompletionCopiesEveryListedFileOnceIntoItsFolder) {
    const std::wstring installation = Win32::JoinPath(InstallRoot(), L"App One");
    InstallFixture(L"app-one-1.0", installation, L"App.One", L"1.0");
    Models::PackageManifest manifest;
    manifest.PackageId = L"App.One";
    manifest.Files.emplace();
    std::vector<std::wstring> names;
    for (int i = 0; i < 120; ++i) {
        names.push_back(L"many\\" + std::to_wstring(i % 6) + L"\\file-" + std::to_wstring(i) + L".txt");
        WriteTextFile(Win32::JoinPath(installation, names.back()), "file " + std::to_string(i));
        manifest.Files->push_back(Models::PackageFile{names.back()});
    }
    manifest.Files->push_back(Models::PackageFile{L"MANY\\0\\FILE-0.TXT"});
    const std::wstring extraction = CacheEntry(L"App.One", L"app-one-2.0-slim");
    Win32::CreateDirectories(extraction);

    ASSERT_TRUE(DownloadCache::CopyExistingFilesForSlimUpdate(extraction, manifest, L"App.One"));

    for (int i = 0; i < 120; ++i) {
        EXPECT_EQ(ReadBinaryFile(Win32::JoinPath(extraction, names[i])), "file " + std::to_string(i));
    }
    EXPECT_EQ(Win32::ListFilesBelow(extraction).size(), 120u);
    EXPECT_TRUE(LogLinesWith("Failed to copy existing files").empty());
}

// A manifest that slipped past its rules (here one built by hand) names a file beside the
// installation: completing the slim extraction refuses it, neither reading nor writing outside.
TEST_F(DownloadCacheTest, SlimCompletionRefusesANameLeadingOutOfItsFolder) {
    const std::wstring installation = Win32::JoinPath(InstallRoot(), L"App One");
    InstallFixture(L"app-one-1.0", installation, L"App.One", L"1.0");
    WriteTextFile(Win32::JoinPath(InstallRoot(), L"beside.txt"), "not part of the package");
    const std::wstring extraction = CacheEntry(L"App.One", L"app-one-2.0-slim");
    Win32::CreateDirectories(extraction);
    Models::PackageManifest manifest;
    manifest.PackageId = L"App.One";
    manifest.Files = std::vector<std::optional<Models::PackageFile>>{Models::PackageFile{L"bin\\app.txt"},
                                                                     Models::PackageFile{L"..\\beside.txt"}};

    EXPECT_FALSE(DownloadCache::CopyExistingFilesForSlimUpdate(extraction, manifest, L"App.One"));

    EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(CacheDirectory(), L"App.One\\beside.txt")))
        << "nothing written outside";
    EXPECT_EQ(LogLinesWith("[WARNING] Failed to copy existing files for slim update: The path '..\\beside.txt' "
                           "leads outside the folder '" +
                           Narrow(extraction) + "'")
                  .size(),
              1u);
}

TEST_F(DownloadCacheTest, FailedSlimTryFallsBackToTheFullArchiveInTheSameCall) {
    struct Case {
        std::string name;
        bool installed;
        bool installationLacksReadme;
        bool serveSlim;
        std::wstring issue;
    };
    const std::vector<Case> cases = {
        {"slim archive missing", true, false, false, L"slim-download-failed"},
        {"package not installed", false, false, true, L"slim-file-copy-failed"},
        {"file missing from slim and installation", true, true, true, L"package-verification-failed"},
    };
    for (const auto& c : cases) {
        StartOver();
        const std::wstring installation = Win32::JoinPath(InstallRoot(), L"App One");
        if (c.installed) {
            InstallFixture(L"app-one-1.0", installation, L"App.One", L"1.0");
        }
        if (c.installationLacksReadme) {
            Win32::DeleteFileOrThrow(Win32::JoinPath(installation, L"data\\readme.txt"));
        }
        ServePackage({L"App.One", L"2.0", L"app-one-2.0", L"app-one-2.0-slim", true, c.serveSlim});

        const auto downloaded = Download(L"App.One", L"2.0", L"1.0");

        ASSERT_TRUE(downloaded.has_value()) << c.name;
        EXPECT_EQ(downloaded->TempExtractionDirectory, CacheEntry(L"App.One", L"app-one-2.0")) << c.name;
        EXPECT_EQ(Issues(), std::vector<std::wstring>{c.issue}) << c.name;
        EXPECT_FALSE(Win32::DirectoryExists(CacheEntry(L"App.One", L"app-one-2.0-slim"))) << c.name;
        EXPECT_EQ(ArchiveRequestCount(L"app-one-2.0"), 1) << c.name;
    }
}

TEST_F(DownloadCacheTest, DownloadBaseUriSettingReplacesTheServicesAddressUnlessEmpty) {
    ServePackage({L"App.One", L"1.0", L"app-one-1.0"});
    SetMachineSetting(L"DownloadBaseUri", L"");
    ASSERT_TRUE(Download(L"App.One", L"1.0").has_value());
    EXPECT_EQ(ArchiveRequestCount(L"app-one-1.0"), 1);

    StartOver();
    SetMachineSetting(L"DownloadBaseUri", TestService::ServiceBaseAddress() + L"/mirror/");
    ServePackage({L"App.One", L"1.0", L"app-one-1.0"});
    TestService::Reply mirrored;
    mirrored.path = L"/mirror/pkg/app-one-1.0.zip";
    mirrored.body = ArchiveBytes(L"app-one-1.0");
    TestService::Script(mirrored);

    ASSERT_TRUE(Download(L"App.One", L"1.0").has_value());
    EXPECT_EQ(ArchiveRequestCount(L"app-one-1.0"), 0);
    EXPECT_EQ(RequestsTo(L"GET", L"/mirror/pkg/app-one-1.0.zip").size(), 1u);
}

TEST_F(DownloadCacheTest, NamesTheFileSystemWouldChangeOrRefuseAreRefusedWithTheirReasonBeforeAnythingIsWritten) {
    struct Case {
        std::wstring packageId;
        std::wstring archive;
        // The name refused and why.
        std::wstring reason;
    };
    const std::vector<Case> cases = {
        {L"..\\..\\Outside", L"pkg/app-one-1.0.zip", L"'..\\..\\Outside' contains the character '\\'"},
        {L"C:Outside", L"pkg/app-one-1.0.zip", L"'C:Outside' contains the character ':'"},
        {L"CON", L"pkg/app-one-1.0.zip", L"'CON' is a reserved device name"},
        {L"App.", L"pkg/app-one-1.0.zip", L"'App.' ends in a dot or blank, which Windows drops"},
        {L"App ", L"pkg/app-one-1.0.zip", L"'App ' ends in a dot or blank, which Windows drops"},
        {L"App.One", L"pkg/...zip", L"'..' is a relative folder reference"},
        {L"App.One", L"pkg/.zip", L"'' is empty"},
        {L"App.One", L"pkg/nul.zip", L"'nul' is a reserved device name"},
        {L"App.One", L"pkg/app-one. .zip", L"'app-one. ' ends in a dot or blank, which Windows drops"},
    };
    for (const auto& c : cases) {
        const PackageDownloadInfo info{DownloadBaseUri(), c.archive, std::nullopt, ManifestHash(L"app-one-1.0")};
        for (const bool slim : {false, true}) {
            issues_ = std::make_shared<OperationIssues>();
            PackageDownloadInfo offered = info;
            if (slim) {
                offered.Slim = c.archive;
            }
            EXPECT_FALSE(DownloadCache::TryDownloadAndVerifyPackage(Models::RequiredPackage{c.packageId, L"1.0"},
                                                                    offered, DownloadBaseUri(), slim, issues_)
                             .has_value());
            ASSERT_EQ(Issues(), std::vector<std::wstring>{slim ? L"slim-download-failed" : L"full-download-failed"})
                << Narrow(c.packageId + L" " + c.archive);
            const std::wstring message = issues_->Items()[0].Message.value_or(L"");
            EXPECT_NE(message.find(c.reason + L", so it cannot name a folder of the download cache"),
                      std::wstring::npos)
                << Narrow(message);
        }
    }
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_TRUE(RequestsTo(L"GET", L"/dl/pkg/app-one-1.0.zip").empty());
}

TEST_F(DownloadCacheTest, AServiceArchiveNameTheCacheCannotHoldFailsThatArchiveWithItsReason) {
    nlohmann::json info{{"downloadBaseUri", Narrow(DownloadBaseUri())},
                        {"full", "pkg/..zip"},
                        {"packageManifestHash", Narrow(ManifestHash(L"app-one-1.0"))}};
    TestService::Reply reply;
    reply.path = L"/api/v1/packages/App.One/1.0";
    reply.body = info.dump();
    TestService::Script(reply);

    EXPECT_FALSE(Download(L"App.One", L"1.0").has_value());
    EXPECT_EQ(Issues(), std::vector<std::wstring>{L"full-download-failed"});
    EXPECT_EQ(LogLinesWith("[ERROR] 'App.One' v1.0: Full package download failed. SecurityException: Archive name "
                           "'.' is a relative folder reference")
                  .size(),
              1u);
    EXPECT_TRUE(TemporaryFiles().empty());
}

void ServeDownloadInfo(const std::wstring& packageId, const std::wstring& version, const nlohmann::json& info) {
    TestService::Reply reply;
    reply.path = L"/api/v1/packages/" + packageId + L"/" + version;
    reply.body = info.dump();
    TestService::Script(reply);
}

TEST_F(DownloadCacheTest, AnOfferWithoutAFullArchiveStillTriesTheSlimOneAndFailsOnlyForItsReason) {
    struct Case {
        std::string name;
        bool serveSlim;
        std::vector<std::wstring> issues;
    };
    const std::vector<Case> cases = {
        {"slim archive works", true, {}},
        {"slim archive missing", false, {L"slim-download-failed"}},
    };
    for (const auto& c : cases) {
        StartOver();
        InstallFixture(L"app-one-1.0", Win32::JoinPath(InstallRoot(), L"App One"), L"App.One", L"1.0");
        ServeDownloadInfo(L"App.One", L"2.0",
                          {{"downloadBaseUri", Narrow(DownloadBaseUri())},
                           {"full", nullptr},
                           {"slim", Narrow(RelativeArchivePath(L"app-one-2.0-slim"))},
                           {"packageManifestHash", Narrow(ManifestHash(L"app-one-2.0"))}});
        if (c.serveSlim) {
            ServeArchive(L"app-one-2.0-slim");
        }

        const auto downloaded = Download(L"App.One", L"2.0", L"1.0");

        EXPECT_EQ(downloaded.has_value(), c.serveSlim) << c.name;
        EXPECT_EQ(Issues(), c.issues) << c.name;
    }
}

TEST_F(DownloadCacheTest, AnOfferWithoutABaseAddressFailsWithItsReasonBeforeAnythingIsWritten) {
    ServeDownloadInfo(L"App.One", L"1.0",
                      {{"downloadBaseUri", nullptr},
                       {"full", Narrow(RelativeArchivePath(L"app-one-1.0"))},
                       {"packageManifestHash", Narrow(ManifestHash(L"app-one-1.0"))}});

    EXPECT_FALSE(Download(L"App.One", L"1.0").has_value());

    EXPECT_EQ(Issues(), std::vector<std::wstring>{L"download-exception"});
    EXPECT_EQ(LogLinesWith("[ERROR] 'App.One' v1.0: The download information names no download base address").size(),
              1u);
    EXPECT_TRUE(LogLinesWith("Downloading").empty());
    EXPECT_FALSE(Win32::DirectoryExists(Win32::JoinPath(CacheDirectory(), L"App.One")));
}

TEST_F(DownloadCacheTest, SlimCompletionFailsWhereAFolderStandsInAFilesPlace) {
    InstallFixture(L"app-one-1.0", Win32::JoinPath(InstallRoot(), L"App One"), L"App.One", L"1.0");
    ServePackage({L"App.One", L"2.0", L"app-one-2.0", L"app-one-2.0-slim"});
    // A slim entry left by an earlier cycle, with a folder where the installation's readme goes.
    const std::wstring slimEntry = CacheEntry(L"App.One", L"app-one-2.0-slim");
    Download::ZipArchive::ExtractToDirectory(ArchivePath(L"app-one-2.0-slim"), slimEntry);
    Win32::CreateDirectories(Win32::JoinPath(slimEntry, L"data\\readme.txt"));

    const auto downloaded = Download(L"App.One", L"2.0", L"1.0");

    // The entry is dropped and the slim archive downloaded afresh.
    ASSERT_TRUE(downloaded.has_value());
    EXPECT_EQ(Issues(), std::vector<std::wstring>{L"slim-file-copy-failed"});
    EXPECT_EQ(LogLinesWith("[WARNING] Failed to copy existing files for slim update: ").size(), 1u);
    EXPECT_EQ(downloaded->TempExtractionDirectory, slimEntry);
    EXPECT_EQ(ArchiveRequestCount(L"app-one-2.0-slim"), 1);
    EXPECT_TRUE(Win32::FileExists(Win32::JoinPath(slimEntry, L"data\\readme.txt")));
}

TEST_F(DownloadCacheTest, ADownloadCutShortLeavesNothingInTheCache) {
    // Wine's WinHTTP ends a cut chunked body as if it were complete; the extraction finds the damage.
    for (const bool chunked : {true, false}) {
        StartOver();
        TestService::Reply cut;
        cut.path = L"/dl/" + RelativeArchivePath(L"app-one-1.0");
        cut.body = ArchiveBytes(L"app-one-1.0");
        cut.chunked = chunked;
        cut.cutAfterBytes = 400;
        TestService::Script(cut);
        ServePackage({L"App.One", L"1.0", L"app-one-1.0"});

        EXPECT_FALSE(Download(L"App.One", L"1.0").has_value()) << chunked;

        EXPECT_EQ(Issues(), std::vector<std::wstring>{L"full-download-failed"}) << chunked;
        EXPECT_TRUE(TemporaryFiles().empty()) << chunked;
    }
}

TEST_F(DownloadCacheTest, IdsTheFileSystemWouldChangeOrRefuseFailWithTheirReasonAndLeaveOtherEntriesAlone) {
    ServePackage({L"App", L"1.0", L"app-one-1.0"});
    ASSERT_FALSE(Download(L"App", L"1.0").has_value()) << "the manifest names App.One";
    ServePackage({L"App.One", L"1.0", L"app-one-1.0"});
    ASSERT_TRUE(Download(L"App.One", L"1.0").has_value());
    const std::vector<std::wstring> before = TemporaryFiles();
    for (const std::wstring id : {L"App.One.", L"CON", L"lpt1.txt", L"App.One..."}) {
        issues_ = std::make_shared<OperationIssues>();
        ServePackage({id, L"1.0", L"app-one-1.0"});

        EXPECT_FALSE(Download(id, L"1.0").has_value()) << Narrow(id);

        ASSERT_EQ(Issues(), std::vector<std::wstring>{L"download-exception"}) << Narrow(id);
        EXPECT_TRUE(issues_->Items()[0].Message.value_or(L"").starts_with(L"Package id '" + id + L"' "))
            << Narrow(issues_->Items()[0].Message.value_or(L""));
        EXPECT_EQ(LogLinesWith("[ERROR] '" + Narrow(id) + "' v1.0: Package id '" + Narrow(id) + "' ").size(), 1u);
    }
    EXPECT_EQ(TemporaryFiles(), before);
    EXPECT_EQ(ArchiveRequestCount(L"app-one-1.0"), 2);
}

// --- Links in the cache ---

// A folder outside the cache that links in the cache point to; nothing in it may change.
class CacheLinkTest : public DownloadCacheTest {
protected:
    void SetUp() override {
        DownloadCacheTest::SetUp();
        WriteTextFile(outside_.File(L"victim.txt"), "must stay");
        ServePackage({L"App.One", L"1.0", L"app-one-1.0"});
    }
    void TearDown() override {
        linkRemoval_.reset();
        DownloadCacheTest::TearDown();
    }

    // What Windows does and Wine cannot: remove a link itself.
    void RemoveLinksAsWindowsDoes() {
        linkRemoval_.emplace([](const std::wstring& path) { SymbolicLink::Remove(path); });
    }

    [[nodiscard]] std::vector<std::wstring> OutsideFiles() const { return ListFiles(outside_.Path()); }

    void ExpectOutsideUnchanged(const std::vector<std::wstring>& files, const std::string& where) const {
        EXPECT_EQ(OutsideFiles(), files) << where;
        EXPECT_EQ(ReadBinaryFile(outside_.File(L"victim.txt")), "must stay") << where;
    }

    // Without the stand-in the link stays and the download fails saying why; with it the link goes and
    // a fresh copy is downloaded. Either way nothing outside changes.
    void ExpectRefusedOrReplaced(bool windowsRemoval, const std::vector<std::wstring>& outsideFiles,
                                 const std::wstring& firstIssue, const std::string& where) {
        const auto downloaded = Download(L"App.One", L"1.0");
        ExpectOutsideUnchanged(outsideFiles, where);
        if (windowsRemoval) {
            ASSERT_TRUE(downloaded.has_value()) << where;
            EXPECT_TRUE(Download::HashVerifier::VerifyAllFiles(downloaded->TempExtractionDirectory,
                                                               *downloaded->Manifest, true));
            EXPECT_TRUE(Win32::FindLinkInside(downloaded->TempExtractionDirectory) == std::nullopt);
        } else {
            EXPECT_FALSE(downloaded.has_value()) << where;
        }
        ASSERT_FALSE(issues_->Items().empty()) << where;
        EXPECT_EQ(issues_->Items()[0].Type, firstIssue) << where;
        if (!windowsRemoval) {
            EXPECT_EQ(issues_->Items().back().Type, L"full-download-failed") << where;
            EXPECT_NE(issues_->Items().back().Message.value_or(L"").find(L"Cannot remove the link"), std::wstring::npos)
                << where << ": " << Narrow(issues_->Items().back().Message.value_or(L""));
        }
    }

    TemporaryDirectory outside_;
    std::optional<Seams::LinkRemoval> linkRemoval_;
};

TEST_F(CacheLinkTest, APackageFolderThatIsALinkIsRefusedAndNothingIsWrittenThroughIt) {
    Win32::CreateDirectories(CacheDirectory());
    const SymbolicLink link(Win32::JoinPath(CacheDirectory(), L"App.One"), outside_.Path());

    EXPECT_FALSE(Download(L"App.One", L"1.0").has_value());

    ExpectOutsideUnchanged({L"victim.txt"}, "package folder");
    ASSERT_EQ(Issues(), std::vector<std::wstring>{L"full-download-failed"});
    EXPECT_NE(issues_->Items()[0].Message.value_or(L"").find(L"SecurityException: The path '"), std::wstring::npos);
    EXPECT_EQ(ArchiveRequestCount(L"app-one-1.0"), 0);
}

TEST_F(CacheLinkTest, ACacheEntryThatIsALinkIsNeverUsedAndRemovedAsTheLink) {
    // The link points to a complete extraction that would pass every hash check.
    Download::ZipArchive::ExtractToDirectory(ArchivePath(L"app-one-1.0"), outside_.File(L"entry"));
    const std::vector<std::wstring> outsideFiles = OutsideFiles();
    for (const bool windowsRemoval : {false, true}) {
        issues_ = std::make_shared<OperationIssues>();
        Win32::CreateDirectories(Win32::JoinPath(CacheDirectory(), L"App.One"));
        const SymbolicLink link(CacheEntry(L"App.One", L"app-one-1.0"), outside_.File(L"entry"));
        if (windowsRemoval) {
            RemoveLinksAsWindowsDoes();
        }
        ExpectRefusedOrReplaced(windowsRemoval, outsideFiles, L"cached-package-verification-failed",
                                windowsRemoval ? "removed" : "kept");
        EXPECT_TRUE(LogLinesWith("Using cached package").empty());
    }
}

TEST_F(CacheLinkTest, ALinkInsideACacheEntryMakesItUnusedAndIsRemovedAsTheLink) {
    const std::wstring entry = CacheEntry(L"App.One", L"app-one-1.0");
    const std::wstring readme = Win32::JoinPath(entry, L"data\\readme.txt");
    Download::ZipArchive::ExtractToDirectory(ArchivePath(L"app-one-1.0"), outside_.File(L"copy"));
    const std::vector<std::wstring> outsideFiles = OutsideFiles();
    for (const bool windowsRemoval : {false, true}) {
        issues_ = std::make_shared<OperationIssues>();
        // The entry with its readme replaced by a link to an outside copy of the same bytes.
        DeleteTree(entry);
        Download::ZipArchive::ExtractToDirectory(ArchivePath(L"app-one-1.0"), entry);
        Win32::DeleteFileOrThrow(readme);
        const SymbolicLink link(readme, outside_.File(L"copy\\data\\readme.txt"));
        if (windowsRemoval) {
            RemoveLinksAsWindowsDoes();
        }
        ExpectRefusedOrReplaced(windowsRemoval, outsideFiles, L"cached-package-verification-failed",
                                windowsRemoval ? "removed" : "kept");
    }
}

// A link put into the extraction while its files are being written, beside them: the one look for
// links after the writes finds it, the download fails and nothing outside changes.
TEST_F(CacheLinkTest, ALinkPlantedWhileTheArchiveIsExtractedMakesTheDownloadFail) {
    const std::wstring planted = Win32::JoinPath(CacheEntry(L"App.One", L"app-one-1.0"), L"planted.txt");
    std::mutex plantedMutex;
    std::unique_ptr<SymbolicLink> link;
    Seams::BeforeFile planting([&](const std::wstring&) {
        const std::lock_guard lock(plantedMutex);
        if (!link) {
            link = std::make_unique<SymbolicLink>(planted, outside_.File(L"victim.txt"));
        }
    });
    RemoveLinksAsWindowsDoes();

    const auto downloaded = Download(L"App.One", L"1.0");
    planting.Restore();

    EXPECT_FALSE(downloaded.has_value());
    ExpectOutsideUnchanged({L"victim.txt"}, "planted during extraction");
    EXPECT_EQ(Issues(), std::vector<std::wstring>{L"package-verification-failed"});
    EXPECT_EQ(LogLinesWith("is not used: '" + Narrow(planted) + "' is a link").size(), 1u);
    EXPECT_FALSE(Win32::DirectoryExists(CacheEntry(L"App.One", L"app-one-1.0")));
}

TEST_F(CacheLinkTest, AnArchiveFileThatIsALinkIsNeitherOverwrittenNorDeletedThroughIt) {
    for (const bool windowsRemoval : {false, true}) {
        issues_ = std::make_shared<OperationIssues>();
        Win32::CreateDirectories(Win32::JoinPath(CacheDirectory(), L"App.One"));
        const SymbolicLink link(CacheEntry(L"App.One", L"app-one-1.0") + L".zip", outside_.File(L"victim.txt"));
        if (windowsRemoval) {
            RemoveLinksAsWindowsDoes();
        }
        const auto downloaded = Download(L"App.One", L"1.0");
        ExpectOutsideUnchanged({L"victim.txt"}, windowsRemoval ? "removed" : "kept");
        EXPECT_EQ(downloaded.has_value(), windowsRemoval);
        if (!windowsRemoval) {
            ASSERT_EQ(Issues(), std::vector<std::wstring>{L"full-download-failed"});
            EXPECT_NE(issues_->Items()[0].Message.value_or(L"").find(L"Cannot remove the link"), std::wstring::npos);
        }
    }
}

class ManifestCheckTest : public LauncherServiceTest {
protected:
    TemporaryDirectory folder_;

    std::wstring WriteManifest(const std::string& text) {
        const std::wstring path = folder_.File(L"package-manifest.json");
        WriteTextFile(path, text);
        return Download::HashVerifier::ComputeFileHash(path).value();
    }
};

TEST_F(ManifestCheckTest, HashIsCheckedBeforeTheTextIsRead) {
    WriteManifest("{ not json");

    EXPECT_FALSE(DownloadCache::LoadAndVerifyManifest(folder_.Path(), std::wstring(64, L'0'), L"App.One"));
    EXPECT_TRUE(LogLinesWith("Error loading package manifest").empty());
    EXPECT_EQ(LogLinesWith("Hash verification failed for").size(), 1u);

    const std::wstring hash = WriteManifest("{ not json");
    EXPECT_FALSE(DownloadCache::LoadAndVerifyManifest(folder_.Path(), hash, L"App.One"));
    EXPECT_EQ(LogLinesWith("[ERROR] Error loading package manifest: ").size(), 1u);
}

TEST_F(ManifestCheckTest, AcceptsHashAndIdInAnyLetterCase) {
    const std::wstring hash =
        WriteManifest(R"({"packageId":"APP.one","packageVersion":"1.0","installPath":"Vendor\\App","files":[]})");

    const auto manifest =
        DownloadCache::LoadAndVerifyManifest(folder_.Path(), Base::Text::ToLowerInvariant(hash), L"App.One");

    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->PackageId, L"APP.one");
}

TEST_F(ManifestCheckTest, ReadsManifestsInUtf16AndUtf32ByTheirByteOrderMarks) {
    const std::wstring manifest =
        LR"({"packageId":"App.One","packageVersion":"1.0","installPath":"Vendor\\Caf)"
        L"\u00E9"
        LR"(","files":[]})";
    for (const std::string encoding : {"UTF-16 LE", "UTF-16 BE", "UTF-32 LE", "UTF-32 BE"}) {
        const std::wstring hash = WriteManifest(EncodedWithByteOrderMark(manifest, encoding));

        const auto read = DownloadCache::LoadAndVerifyManifest(folder_.Path(), hash, L"App.One");

        ASSERT_TRUE(read.has_value()) << encoding;
        EXPECT_EQ(read->InstallPath, L"Vendor\\Caf\u00E9") << encoding;
    }
}

TEST_F(ManifestCheckTest, RejectsWhatBreaksASafetyRuleOrIsMissing) {
    EXPECT_FALSE(DownloadCache::LoadAndVerifyManifest(folder_.Path(), L"", L"App.One"));
    EXPECT_TRUE(SplitLines(ReadTodaysLog()).empty());

    const std::wstring hash =
        WriteManifest(R"({"packageId":"App.One","packageVersion":"1.0","installPath":"C:\\Tools","files":[]})");
    EXPECT_FALSE(DownloadCache::LoadAndVerifyManifest(folder_.Path(), hash, L"App.One"));
    EXPECT_EQ(LogLinesWith("[ERROR] Error loading package manifest: InstallPath must be relative").size(), 1u);

    const std::wstring nullHash = WriteManifest("null");
    EXPECT_FALSE(DownloadCache::LoadAndVerifyManifest(folder_.Path(), nullHash, L"App.One"));
    EXPECT_EQ(LogLinesWith("Error loading package manifest").size(), 1u);
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
