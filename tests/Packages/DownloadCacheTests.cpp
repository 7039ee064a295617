#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixtures/UpdateFixtures.h"
#include "Launcher/Packages/Helpers/HashVerifier.h"
#include "Launcher/Packages/PackageUpdaterInternal.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Base/Text.h"

namespace Fenwix::Launcher::Tests {
namespace {

namespace PackageUpdater = Packages::PackageUpdater;
using Packages::Models::PackageDownloadInfo;
using Packages::Models::PackageVersionInfo;
using Telemetry::OperationIssues;
using namespace UpdateFixtures;

// Flattens the issues to their types in recorded order, so one comparison covers number, order and
// kind. An issue without a type becomes an empty string instead of being skipped, and so still
// makes an unexpected list differ.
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

// Adds the issue list and the download call to the service fixture. GoogleTest builds a new
// fixture object for each test, so the list starts empty there; within one test it carries over
// from call to call.
class DownloadCacheTest : public UpdateServiceTest {
protected:
    // A fresh start inside one test, for a table of cases.
    void StartOver() {
        // Log lines, cache entries and request counts must all be back at their start after this,
        // since the tables expect the same numbers in each round. The API address is set last,
        // once the launcher state has been cleared and the service reset.
        ClearLauncherState();
        TestService::Reset();
        PointApiBaseUriToService();
        // A new list is made instead of emptying the old one, because a result from an earlier
        // download still holds a pointer to that one.
        issues_ = std::make_shared<OperationIssues>();
    }

    // The installed version is simply passed in, not looked up by this helper. That lets a test
    // claim version 1.0 is installed when it is not, and so reach the slim path without an
    // installation. Tests that offer a slim archive through this call pass it.
    std::optional<Packages::Models::DownloadedPackage> Download(
        const std::wstring& packageId, const std::wstring& version,
        const std::optional<std::wstring>& currentVersion = std::nullopt) {
        return PackageUpdater::DownloadAndVerifyPackage(PackageVersionInfo{packageId, version}, currentVersion,
                                                        issues_);
    }

    // Reads the list the fixture points to at this moment, so issues recorded before a replacement
    // of the pointer are no longer seen.
    std::vector<std::wstring> Issues() const { return IssueTypesOf(*issues_); }

    // Shared because the download receives this pointer and hands the same one back in its result.
    std::shared_ptr<OperationIssues> issues_ = std::make_shared<OperationIssues>();
};

TEST(DownloadCacheTexts, ArchiveAddressHasExactlyOneSlashBetweenBaseAndPath) {
    struct Case {
        std::wstring base, relative, expected;
    };
    // The slashes on both sides of the seam are trimmed, however many there are: in the third row
    // three plus three become one. The double slash after "https:" is not at the seam and has to
    // survive.
    const std::vector<Case> cases = {
        {L"https://h/dl/", L"/pkg/app-2.0.zip", L"https://h/dl/pkg/app-2.0.zip"},
        {L"https://h/dl", L"pkg/app-2.0.zip", L"https://h/dl/pkg/app-2.0.zip"},
        {L"https://h/dl///", L"///pkg/app-2.0.zip", L"https://h/dl/pkg/app-2.0.zip"},
        {L"https://h", L"app.zip", L"https://h/app.zip"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackageUpdater::BuildArchiveUrl(c.base, c.relative), c.expected)
            << Narrow(c.base + L" + " + c.relative);
    }
}

TEST(DownloadCacheTexts, CacheEntryIsNamedAfterTheArchiveFileWithoutExtension) {
    EXPECT_EQ(PackageUpdater::GetArchiveBaseName(L"pkg/app-2.0-slim.zip"), L"app-2.0-slim");
    // Both kinds of slash end the folder part, and the extension is removed in upper case too.
    EXPECT_EQ(PackageUpdater::GetArchiveBaseName(L"pkg\\sub\\app-2.0.ZIP"), L"app-2.0");
    // Just the last extension goes, so a name with two dots keeps its first one.
    EXPECT_EQ(PackageUpdater::GetArchiveBaseName(L"app.tar.gz"), L"app.tar");
    EXPECT_EQ(PackageUpdater::GetArchiveBaseName(L"noextension"), L"noextension");
}

TEST(DownloadCacheTexts, SizeIsWrittenInMegabytesWithOneDecimal) {
    // A megabyte is 1048576 bytes here, and 1572864 / 1048576 is exactly 1.5.
    EXPECT_EQ(PackageUpdater::FormatMegabytes(1572864), L"1.5");
    EXPECT_EQ(PackageUpdater::FormatMegabytes(0), L"0.0");
    EXPECT_EQ(PackageUpdater::FormatMegabytes(1048576), L"1.0");
    // 104858 is the first whole number of bytes above a tenth of 1048576 (104857.6), so the first
    // decimal turns to 1.
    EXPECT_EQ(PackageUpdater::FormatMegabytes(104858), L"0.1");
    // 10240 megabytes plus half of one. The sum is above what 32 bits can hold, which checks that
    // the size is not cut on the way; the "ull" keeps the multiplication itself from overflowing
    // an int.
    EXPECT_EQ(PackageUpdater::FormatMegabytes(10ull * 1024 * 1048576 + 524288), L"10240.5");
}

TEST_F(DownloadCacheTest, FullArchiveIsExtractedVerifiedAndItsZipDeleted) {
    ServePackage({L"App.One", L"1.0", L"app-one-1.0"});

    const auto downloaded = Download(L"App.One", L"1.0");

    ASSERT_TRUE(downloaded.has_value());
    const std::wstring entry = CacheEntry(L"App.One", L"app-one-1.0");
    EXPECT_EQ(downloaded->PackageId, L"App.One");
    EXPECT_EQ(downloaded->Version, L"1.0");
    EXPECT_EQ(downloaded->TempExtractionDirectory, entry);
    // The hash in the result is that of the manifest file, the same value the service announced
    // for this package.
    EXPECT_EQ(downloaded->ManifestHash, ManifestHash(L"app-one-1.0"));
    EXPECT_EQ(downloaded->Manifest->PackageId, L"App.One");
    // Comparing shared pointers compares addresses: the result must carry the very list that was
    // passed in, not a copy of it.
    EXPECT_EQ(downloaded->Issues, issues_);
    EXPECT_TRUE(Issues().empty());
    // The whole listing is compared, so an extra file in the entry fails the test as much as a
    // lost one. The manifest itself stays in the entry, where a later call needs it to check the
    // cached files.
    EXPECT_EQ(ListFiles(entry), (std::vector<std::wstring>{L"bin\\app.txt", L"config\\settings.hkcu.reg",
                                                           L"data\\readme.txt", L"package-manifest.json"}));
    // The archive was stored beside the entry, not in it, so the listing above would not show it
    // if it had stayed.
    EXPECT_FALSE(Win32::FileExists(entry + L".zip"));
    EXPECT_EQ(
        LogLinesWith("Downloading 'App.One' v1.0 (full) from " + Narrow(DownloadBaseUri()) + "/pkg/app-one-1.0.zip")
            .size(),
        1u);
    // The fixture is so small that its size is written as 0.0 MB.
    EXPECT_EQ(LogLinesWith("Package 'App.One' v1.0 downloaded and verified (0.0 MB full)").size(), 1u);
}

TEST_F(DownloadCacheTest, ArchivesWrittenByInfoZipAreAccepted) {
    // The two packages have different ids and therefore separate entries, so the loop needs no
    // fresh start. The shared issue list is checked once at the end and has to be empty for both.
    for (const auto& [packageId, version, fixture] : std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>{
             {L"App.Two", L"1.0", L"app-two-1.0"}, {L"App.Three", L"3.1", L"app-three-3.1"}}) {
        ServePackage({packageId, version, fixture});
        const auto downloaded = Download(packageId, version);
        ASSERT_TRUE(downloaded.has_value()) << Narrow(fixture);
        // Checks the files on disk once more against the manifest that came back, independently of
        // the download's own verdict.
        EXPECT_TRUE(Packages::Helpers::HashVerifier::VerifyAllFiles(downloaded->TempExtractionDirectory,
                                                                    *downloaded->Manifest, true));
    }
    EXPECT_TRUE(Issues().empty());
}

TEST_F(DownloadCacheTest, IntactCacheEntryIsReusedWithoutTransfer) {
    ServePackage({L"App.One", L"1.0", L"app-one-1.0"});
    ASSERT_TRUE(Download(L"App.One", L"1.0").has_value());

    // The same call as before, with the entry of the first one still in place. It may read the
    // offer from the service again, but it must not fetch the archive.
    const auto again = Download(L"App.One", L"1.0");

    ASSERT_TRUE(again.has_value());
    // One request for two successful downloads means that the second was served from the cache.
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
    // Which file is damaged decides which check trips. The manifest is compared with the announced
    // hash first; when it holds, the other files are compared with the hashes it lists.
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
        // Overwrites a file that the first download extracted, so its hash no longer fits while
        // its name and place stay right.
        WriteTextFile(Win32::JoinPath(entry, c.damagedFile), "tampered");
        // A file the archive does not contain. Extracting over the old entry would leave it there,
        // so its absence later proves that the entry was deleted first.
        Win32::WriteFile(Win32::JoinPath(entry, L"left-over.txt"), "from the damaged entry");

        const auto again = Download(L"App.One", L"1.0");

        ASSERT_TRUE(again.has_value()) << Narrow(c.issue);
        // The repeat succeeds, but the reason for it stays on record as the single issue.
        EXPECT_EQ(Issues(), std::vector<std::wstring>{c.issue});
        EXPECT_EQ(LogLinesWith(c.logged).size(), 1u);
        // One request filled the cache and the second replaced the damaged entry.
        EXPECT_EQ(ArchiveRequestCount(L"app-one-1.0"), 2);
        EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(entry, L"left-over.txt")));
        EXPECT_TRUE(Packages::Helpers::HashVerifier::VerifyAllFiles(entry, *again->Manifest, true));
    }
}

// One archive that must be refused. The list of issues is the complete expected one, in order,
// while the log text is a fragment that must occur in exactly one line. The name becomes part of
// the test's name, which GoogleTest limits to letters, digits and underscores.
struct RejectedArchive {
    std::wstring name;
    std::wstring packageId;
    std::wstring fixture;
    // The manifest hash the service announces; the fixture's own when empty.
    std::wstring announcedHashOf;
    std::vector<std::wstring> issues;
    std::string logged;
};

// The parameter comes in through WithParamInterface because DownloadCacheTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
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
    // The downloaded archive alone stays, for the next download of it to replace.
    EXPECT_EQ(TemporaryFiles(), std::vector<std::wstring>{L"Packages\\" + c.packageId + L"\\" + c.fixture + L".zip"});
}

// The cases fall into the steps of a download. Archives that cannot be extracted end as
// full-download-failed with an IOException; a wrong manifest hash or package id ends as
// manifest-verification-failed; a file that differs from its listed hash ends as
// package-verification-failed. UnannouncedManifest, for instance, serves app-one-1.0 but announces
// the hash of app-two-1.0. AnotherPackage has the right hash and fails on the id inside the
// manifest.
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
    // The last value keeps the full archive from being served although the offer still names it,
    // so the lookup works and the transfer fails.
    ServePackage({L"App.One", L"1.0", L"app-one-1.0", std::nullopt, false});

    EXPECT_FALSE(Download(L"App.One", L"1.0").has_value());

    // An ASSERT, because the next line reads the first element and must not run on an empty list.
    ASSERT_EQ(Issues(), std::vector<std::wstring>{L"full-download-failed"});
    const std::wstring message = issues_->Items()[0].Message.value_or(L"");
    // The beginning and the end are fixed, the error class first and the full address last. The
    // text between them comes from the HTTP side and is left open.
    EXPECT_TRUE(message.starts_with(L"Full package download failed. HttpRequestException: ")) << Narrow(message);
    EXPECT_TRUE(message.ends_with(L" (" + DownloadBaseUri() + L"/pkg/app-one-1.0.zip)")) << Narrow(message);
    EXPECT_EQ(LogLinesWith("[ERROR] 'App.One' v1.0: Full package download failed.").size(), 1u);
}

TEST_F(DownloadCacheTest, UnknownPackageIsADownloadExceptionWithTheErrorsMessage) {
    // No offer was scripted for this id, so the call fails before there is an archive to fetch.
    // That is why the issue is download-exception and not full-download-failed.
    EXPECT_FALSE(Download(L"No.Such", L"1.0").has_value());

    ASSERT_EQ(Issues(), std::vector<std::wstring>{L"download-exception"});
    EXPECT_EQ(LogLinesWith("[ERROR] 'No.Such' v1.0: ").size(), 1u);
}

TEST_F(DownloadCacheTest, SlimArchiveIsCompletedFromTheInstallationWhateverTheIdsCase) {
    // The installation is registered as App.One both times. The second round asks for it in lower
    // case, so finding the installed files must not depend on the spelling.
    for (const std::wstring requiredId : {L"App.One", L"app.one"}) {
        StartOver();
        InstallFixture(L"app-one-1.0", Win32::JoinPath(InstallRoot(), L"App One"), L"App.One", L"1.0");
        ServePackage({requiredId, L"2.0", L"app-one-2.0", L"app-one-2.0-slim"});

        const auto downloaded = Download(requiredId, L"2.0", L"1.0");

        ASSERT_TRUE(downloaded.has_value()) << Narrow(requiredId);
        // The result lies in the slim archive's own entry, below a folder spelled like the
        // requested id.
        EXPECT_EQ(downloaded->TempExtractionDirectory, CacheEntry(requiredId, L"app-one-2.0-slim"));
        EXPECT_TRUE(Issues().empty());
        // Shows that the slim archive was enough and the full one was not fetched as a fallback.
        EXPECT_EQ(ArchiveRequestCount(L"app-one-2.0"), 0);
        // The readme is not part of the slim archive; it can only have come from the installation.
        EXPECT_TRUE(Win32::FileExists(Win32::JoinPath(downloaded->TempExtractionDirectory, L"data\\readme.txt")));
        EXPECT_EQ(
            LogLinesWith("Package '" + Narrow(requiredId) + "' v2.0 downloaded and verified (0.0 MB slim)").size(), 1u);
    }
}

TEST_F(DownloadCacheTest, FailedSlimTryFallsBackToTheFullArchiveInTheSameCall) {
    struct Case {
        std::string name;
        bool installed;
        bool installationLacksReadme;
        bool serveSlim;
        std::wstring issue;
    };
    // Each row breaks the slim try at a later step: the transfer, the copying from the
    // installation, and the final check of the files. In the last row the readme is missing on
    // both sides, so the copying passes and the verification notices the gap.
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
        // The offer names both archives in all rows. The last value just decides whether the slim
        // one can be fetched, while the full one is there to fall back on.
        ServePackage({L"App.One", L"2.0", L"app-one-2.0", L"app-one-2.0-slim", true, c.serveSlim});

        const auto downloaded = Download(L"App.One", L"2.0", L"1.0");

        ASSERT_TRUE(downloaded.has_value()) << c.name;
        // The result must point to the full archive's entry, not to the remains of the slim one.
        EXPECT_EQ(downloaded->TempExtractionDirectory, CacheEntry(L"App.One", L"app-one-2.0")) << c.name;
        // The single issue tells why the slim try failed; the full download that follows succeeds
        // and adds none.
        EXPECT_EQ(Issues(), std::vector<std::wstring>{c.issue}) << c.name;
        EXPECT_FALSE(Win32::DirectoryExists(CacheEntry(L"App.One", L"app-one-2.0-slim"))) << c.name;
        // One request for the full archive, made within the same call and not left to a later one.
        EXPECT_EQ(ArchiveRequestCount(L"app-one-2.0"), 1) << c.name;
    }
}

TEST_F(DownloadCacheTest, DownloadBaseUriSettingReplacesTheServicesAddressUnlessEmpty) {
    ServePackage({L"App.One", L"1.0", L"app-one-1.0"});
    // An empty setting counts as no setting: the request goes to the address in the offer, as the
    // count below shows.
    SetMachineSetting(L"DownloadBaseUri", L"");
    ASSERT_TRUE(Download(L"App.One", L"1.0").has_value());
    EXPECT_EQ(ArchiveRequestCount(L"app-one-1.0"), 1);

    // Without a fresh start the second download would reuse the entry of the first and send no
    // request at all.
    StartOver();
    // The trailing slash must not end up doubled in the address; the reply scripted below answers
    // at /mirror/pkg/ with single slashes.
    SetMachineSetting(L"DownloadBaseUri", TestService::ServiceBaseAddress() + L"/mirror/");
    // The archive stays available at the address of the offer as well, so a download that ignored
    // the setting would succeed there and be counted.
    ServePackage({L"App.One", L"1.0", L"app-one-1.0"});
    TestService::Reply mirrored;
    mirrored.path = L"/mirror/pkg/app-one-1.0.zip";
    mirrored.body = ArchiveBytes(L"app-one-1.0");
    TestService::Script(mirrored);

    ASSERT_TRUE(Download(L"App.One", L"1.0").has_value());
    EXPECT_EQ(ArchiveRequestCount(L"app-one-1.0"), 0);
    EXPECT_EQ(RequestsTo(L"GET", L"/mirror/pkg/app-one-1.0.zip").size(), 1u);
}

TEST_F(DownloadCacheTest, NamesThatWouldLeaveTheCacheAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::wstring packageId;
        std::wstring archive;
    };
    const std::vector<Case> cases = {
        {L"..\\..\\Outside", L"pkg/app-one-1.0.zip"},
        {L"App.One", L"pkg/...zip"},
        {L"App.One", L"pkg/.zip"},
        {L"C:Outside", L"pkg/app-one-1.0.zip"},
    };
    for (const auto& c : cases) {
        const PackageDownloadInfo info{DownloadBaseUri(), c.archive, std::nullopt, ManifestHash(L"app-one-1.0")};
        for (const bool slim : {false, true}) {
            PackageDownloadInfo offered = info;
            if (slim) {
                offered.Slim = c.archive;
            }
            EXPECT_FALSE(PackageUpdater::TryDownloadAndVerifyPackage(PackageVersionInfo{c.packageId, L"1.0"}, offered,
                                                                     DownloadBaseUri(), slim, issues_)
                             .has_value());
        }
    }
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_TRUE(RequestsTo(L"GET", L"/dl/pkg/app-one-1.0.zip").empty());
    EXPECT_TRUE(Issues().empty());
}

TEST_F(DownloadCacheTest, ServiceNamesThatWouldLeaveTheCacheFailTheDownloadWithAnIssue) {
    nlohmann::json info{{"downloadBaseUri", Narrow(DownloadBaseUri())},
                        {"full", "pkg/..zip"},
                        {"packageManifestHash", Narrow(ManifestHash(L"app-one-1.0"))}};
    TestService::Reply reply;
    reply.path = L"/api/v1/packages/App.One/1.0";
    reply.body = info.dump();
    TestService::Script(reply);

    EXPECT_FALSE(Download(L"App.One", L"1.0").has_value());
    EXPECT_EQ(Issues(), std::vector<std::wstring>{L"download-exception"});
    EXPECT_TRUE(TemporaryFiles().empty());
}

// Checks the manifest loader by itself, on a folder that holds one manifest and nothing else,
// without any download.
class ManifestCheckTest : public LauncherServiceTest {
protected:
    TemporaryDirectory folder_;

    // Returns the hash of the file as written, so a test that passes it on gets past the hash
    // check and reaches the step behind it. Each call replaces the manifest of the one before.
    std::wstring WriteManifest(const std::string& text) {
        const std::wstring path = folder_.File(L"package-manifest.json");
        WriteTextFile(path, text);
        return Packages::Helpers::HashVerifier::ComputeFileHash(path).value();
    }
};

TEST_F(ManifestCheckTest, HashIsCheckedBeforeTheTextIsRead) {
    WriteManifest("{ not json");

    // The hash has the length of a SHA-256 in hexadecimal but is not that of the file. The missing
    // parse error below shows that the broken text was not even read as JSON.
    EXPECT_FALSE(PackageUpdater::LoadAndVerifyManifest(folder_.Path(), std::wstring(64, L'0'), L"App.One"));
    EXPECT_TRUE(LogLinesWith("Error loading package manifest").empty());
    EXPECT_EQ(LogLinesWith("Hash verification failed for").size(), 1u);

    // The same broken text with its own hash: the first check now passes, and the parser is what
    // fails.
    const std::wstring hash = WriteManifest("{ not json");
    EXPECT_FALSE(PackageUpdater::LoadAndVerifyManifest(folder_.Path(), hash, L"App.One"));
    EXPECT_EQ(LogLinesWith("[ERROR] Error loading package manifest: ").size(), 1u);
}

TEST_F(ManifestCheckTest, AcceptsHashAndIdInAnyLetterCase) {
    const std::wstring hash =
        WriteManifest(R"({"packageId":"APP.one","packageVersion":"1.0","installPath":"Vendor\\App","files":[]})");

    const auto manifest =
        PackageUpdater::LoadAndVerifyManifest(folder_.Path(), Base::Text::ToLowerInvariant(hash), L"App.One");

    ASSERT_TRUE(manifest.has_value());
    // The id is compared without regard to case but kept as the manifest spells it.
    EXPECT_EQ(manifest->PackageId, L"APP.one");
}

TEST_F(ManifestCheckTest, RejectsWhatBreaksASafetyRuleOrIsMissing) {
    // No manifest has been written to the folder at this point. The check returns nothing and logs
    // nothing.
    EXPECT_FALSE(PackageUpdater::LoadAndVerifyManifest(folder_.Path(), L"", L"App.One"));
    EXPECT_TRUE(SplitLines(ReadTodaysLog()).empty());

    // The hash fits and the JSON is valid, so the absolute path C:\Tools is what gets the manifest
    // refused.
    const std::wstring hash =
        WriteManifest(R"({"packageId":"App.One","packageVersion":"1.0","installPath":"C:\\Tools","files":[]})");
    EXPECT_FALSE(PackageUpdater::LoadAndVerifyManifest(folder_.Path(), hash, L"App.One"));
    EXPECT_EQ(LogLinesWith("[ERROR] Error loading package manifest: InstallPath must be relative").size(), 1u);

    const std::wstring nullHash = WriteManifest("null");
    EXPECT_FALSE(PackageUpdater::LoadAndVerifyManifest(folder_.Path(), nullHash, L"App.One"));
    // A bare null is valid JSON but describes no manifest. It is refused without a line in the
    // log: the one counted here is still that of the absolute path.
    EXPECT_EQ(LogLinesWith("Error loading package manifest").size(), 1u);
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
