#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Service/PackageApiClient.h"
#include "Launcher/Service/PackageDownloader.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/LauncherServiceTest.h"
#include "Support/Seams.h"

namespace Fenwix::Launcher::Service {
namespace {

using Tests::MessageOf;
using Tests::Narrow;
namespace Service = Tests::TestService;

std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

class PackageDownloaderTest : public Tests::LauncherServiceTest {
protected:
    [[nodiscard]] std::wstring Destination() const { return directory_.File(L"cache\\App\\1.0\\full.zip"); }

    void PlaceOlderFile() const { Tests::WriteTextFile(Destination(), "an older download"); }

    Tests::TemporaryDirectory directory_;
};

struct RefusedUrlCase {
    const char* name;
    std::wstring url;  // "{service}" stands for the test service's address
    std::string reason;
};

std::wstring ExpandService(std::wstring url) {
    const std::wstring token = L"{service}";
    if (const auto at = url.find(token); at != std::wstring::npos) {
        url.replace(at, token.size(), Service::ServiceBaseAddress());
    }
    return url;
}

class RefusedUrlTest : public PackageDownloaderTest, public ::testing::WithParamInterface<RefusedUrlCase> {};

TEST_P(RefusedUrlTest, IsRefusedBeforeAnyConnectionOrFileChange) {
    const std::wstring url = ExpandService(GetParam().url);
    PlaceOlderFile();

    const std::string message = Narrow(
        MessageOf<Base::SecurityError>([&] { (void)PackageDownloader::DownloadPackageAsync(url, Destination()); }));

    const std::string reason = GetParam().reason;
    EXPECT_EQ(message, "Download URL " + reason + ": " + Narrow(url));
    EXPECT_EQ(LogLinesWith("[ERROR] Invalid download URL - " + reason + ": " + Narrow(url)).size(), 1u);
    EXPECT_TRUE(Service::Requests().empty());
    EXPECT_EQ(Tests::ReadBinaryFile(Destination()), "an older download");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedUrlTest,
    ::testing::Values(RefusedUrlCase{"RelativePath", L"/packages/app.zip", "must be absolute"},
                      RefusedUrlCase{"RelativeName", L"app.zip", "must be absolute"},
                      RefusedUrlCase{"Empty", L"", "must be absolute"},
                      RefusedUrlCase{"HttpsWithoutHost", L"https:///app.zip", "must be absolute"},
                      RefusedUrlCase{"Http", L"http://127.0.0.1:1/app.zip", "must use HTTPS"},
                      RefusedUrlCase{"Ftp", L"ftp://example.test/app.zip", "must use HTTPS"},
                      RefusedUrlCase{"FilePath", L"C:\\packages\\app.zip", "must use HTTPS"},
                      RefusedUrlCase{"QueryNamesZip", L"{service}/download?file=app.zip", "must point to a .zip file"},
                      RefusedUrlCase{"FragmentNamesZip", L"{service}/download#app.zip", "must point to a .zip file"},
                      RefusedUrlCase{"DirectoryAfterZip", L"{service}/app.zip/", "must point to a .zip file"},
                      RefusedUrlCase{"OtherExtension", L"{service}/app.zip.exe", "must point to a .zip file"},
                      RefusedUrlCase{"NoPath", L"{service}", "must point to a .zip file"}),
    [](const auto& info) { return std::string(info.param.name); });

struct AcceptedUrlCase {
    const char* name;
    std::wstring pathAndQuery;
    std::wstring recordedPath;
};

class AcceptedUrlTest : public PackageDownloaderTest, public ::testing::WithParamInterface<AcceptedUrlCase> {};

TEST_P(AcceptedUrlTest, IsFetched) {
    const auto& row = GetParam();
    Service::Script({.path = row.recordedPath, .body = "zip bytes"});

    EXPECT_EQ(PackageDownloader::DownloadPackageAsync(ServiceUrl(row.pathAndQuery), Destination()), Destination());

    EXPECT_EQ(Tests::ReadBinaryFile(Destination()), "zip bytes");
    EXPECT_EQ(RequestsTo(L"GET", row.recordedPath).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedUrlTest,
    ::testing::Values(AcceptedUrlCase{"UpperCaseExtension", L"/files/Package.ZIP", L"/files/Package.ZIP"},
                      AcceptedUrlCase{"WithQuery", L"/files/package.zip?token=a.b", L"/files/package.zip"},
                      AcceptedUrlCase{"EscapedBlank", L"/files/my%20app.zip", L"/files/my%20app.zip"},
                      AcceptedUrlCase{"MixedCase", L"/a/b.zIp", L"/a/b.zIp"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageDownloaderTest, AGoodDownloadIsByteExactInNewFolders) {
    const std::string body = PatternBytes(3 * 1024 * 1024 + 17);
    Service::Script({.path = L"/packages/app-1.0.zip", .body = body});
    PlaceOlderFile();

    EXPECT_EQ(PackageDownloader::DownloadPackageAsync(ServiceUrl(L"/packages/app-1.0.zip"), Destination()),
              Destination());

    EXPECT_TRUE(Tests::ReadBinaryFile(Destination()) == body);
    const auto requests = RequestsTo(L"GET", L"/packages/app-1.0.zip");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header(L"User-Agent"), PackageDownloader::BuildUserAgentHeader());
    EXPECT_TRUE(LogLinesWith("Failed to download package").empty());
}

TEST_F(PackageDownloaderTest, AChunkedBodyIsByteExact) {
    const std::string body = PatternBytes(100000);
    Service::Script({.path = L"/packages/app.zip", .body = body, .chunked = true});

    (void)PackageDownloader::DownloadPackageAsync(ServiceUrl(L"/packages/app.zip"), Destination());

    EXPECT_TRUE(Tests::ReadBinaryFile(Destination()) == body);
}

TEST_F(PackageDownloaderTest, UserAgentKeepsTheComposedText) {
    EXPECT_EQ(PackageDownloader::BuildUserAgentHeader(), PackageApiClient::ComposeUserAgent());
}

struct FailedTransferCase {
    const char* name;
    Service::Reply reply;
    std::string expectedLog;  // empty: the error's own message
};

class FailedTransferTest : public PackageDownloaderTest, public ::testing::WithParamInterface<FailedTransferCase> {};

TEST_P(FailedTransferTest, LeavesNoFileAndDeletesAnOlderOne) {
    Service::Script(GetParam().reply);
    PlaceOlderFile();

    const std::string message = Narrow(MessageOf<Base::HttpRequestError>(
        [&] { (void)PackageDownloader::DownloadPackageAsync(ServiceUrl(L"/packages/app.zip"), Destination()); }));

    EXPECT_FALSE(Win32::FileExists(Destination()));
    if (!GetParam().expectedLog.empty()) {
        EXPECT_EQ(message, GetParam().expectedLog);
    }
    EXPECT_EQ(LogLinesWith("[ERROR] Failed to download package: " + message).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedTransferTest,
    ::testing::Values(
        FailedTransferCase{"NotFound",
                           {.path = L"/packages/app.zip", .status = 404, .body = "<html>missing</html>"},
                           "Response status code does not indicate success: 404 (Not Found)."},
        FailedTransferCase{"ServerError",
                           {.path = L"/packages/app.zip", .status = 503},
                           "Response status code does not indicate success: 503 (Service Unavailable)."},
        FailedTransferCase{
            "CutOffBody", {.path = L"/packages/app.zip", .body = PatternBytes(200000), .cutAfterBytes = 70000}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageDownloaderTest, ACancelledTransferLeavesNoFile) {
    Service::Script({.path = L"/packages/app.zip", .body = PatternBytes(50000)});
    PlaceOlderFile();
    std::stop_source stop;
    stop.request_stop();

    EXPECT_THROW((void)PackageDownloader::DownloadPackageAsync(ServiceUrl(L"/packages/app.zip"), Destination(),
                                                               stop.get_token()),
                 Base::CancellationError);

    EXPECT_FALSE(Win32::FileExists(Destination()));
    EXPECT_EQ(LogLinesWith("[ERROR] Failed to download package: Connection timeout").size(), 1u);
}

// The downloader keeps no time-out for a whole transfer but gives up on one that stops sending. The
// limit is five minutes; here a short one stands in for it.
class StalledDownloadTest : public PackageDownloaderTest {
protected:
    void SetUp() override {
        PackageDownloaderTest::SetUp();
        stallLimit_.emplace(std::chrono::seconds(2));
    }
    void TearDown() override {
        stallLimit_.reset();
        PackageDownloaderTest::TearDown();
    }

private:
    std::optional<Tests::Seams::StallLimit> stallLimit_;
};

TEST_F(StalledDownloadTest, AReplyThatStopsSendingFailsAsADownloadAndLeavesNoFile) {
    for (const bool chunked : {false, true}) {
        PlaceOlderFile();
        Service::Script({.path = L"/packages/app.zip",
                         .body = PatternBytes(100000),
                         .chunked = chunked,
                         .stallAfterBytes = 20000,
                         .times = 1});

        const std::wstring message = MessageOf<Base::HttpRequestError>(
            [&] { (void)PackageDownloader::DownloadPackageAsync(ServiceUrl(L"/packages/app.zip"), Destination()); });

        EXPECT_NE(message.find(L"nothing was received for 2 seconds"), std::wstring::npos) << Narrow(message);
        EXPECT_FALSE(Win32::FileExists(Destination())) << chunked;
        EXPECT_EQ(LogLinesWith("[ERROR] Failed to download package: ").size(), chunked ? 2u : 1u) << "one line a try";
        Service::Reset();
    }
}

TEST_F(StalledDownloadTest, AReplyThatKeepsComingTakesAsLongAsItNeeds) {
    const std::string body = PatternBytes(12);
    Service::Script({.path = L"/packages/app.zip",
                     .body = body,
                     .trickleInterval = std::chrono::milliseconds(500),
                     .trickleBytes = 2});

    // Six pieces, half a second apart: longer in all than the limit, never that long without data.
    EXPECT_EQ(PackageDownloader::DownloadPackageAsync(ServiceUrl(L"/packages/app.zip"), Destination()), Destination());

    EXPECT_EQ(Tests::ReadBinaryFile(Destination()), body);
}

TEST_F(PackageDownloaderTest, AnUnwritableDestinationIsAnIoErrorWithoutLogLine) {
    Service::Script({.path = L"/packages/app.zip", .body = "zip bytes"});
    Win32::CreateDirectories(Destination());  // a folder where the file should go

    EXPECT_THROW((void)PackageDownloader::DownloadPackageAsync(ServiceUrl(L"/packages/app.zip"), Destination()),
                 Base::IoError);

    EXPECT_TRUE(Win32::DirectoryExists(Destination()));
    EXPECT_TRUE(LogLinesWith("Failed to download package").empty());
}

constexpr std::size_t kBuffer = PackageDownloader::CopyBufferSize;

TEST(PackageDownloaderCopyTest, CopiesThroughOneFixedBuffer) {
    const std::string body = PatternBytes(2 * kBuffer + kBuffer / 2);
    std::size_t offset = 0;
    std::vector<std::size_t> requested;
    std::vector<std::size_t> written;
    std::set<const void*> buffers;
    std::string copy;

    const auto total = PackageDownloader::CopyStream(
        [&](void* buffer, std::size_t size) {
            requested.push_back(size);
            buffers.insert(buffer);
            const std::size_t count = std::min<std::size_t>({size, body.size() - offset, kBuffer / 3});
            std::copy_n(body.data() + offset, count, static_cast<char*>(buffer));
            offset += count;
            return count;
        },
        [&](const void* data, std::size_t size) {
            written.push_back(size);
            copy.append(static_cast<const char*>(data), size);
        });

    EXPECT_EQ(total, body.size());
    EXPECT_TRUE(copy == body);
    EXPECT_GE(written.size(), 3u);
    EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](std::size_t n) { return n > 0 && n <= kBuffer; }));
    EXPECT_TRUE(std::all_of(requested.begin(), requested.end(), [](std::size_t n) { return n == kBuffer; }));
    EXPECT_EQ(buffers.size(), 1u);
}

TEST(PackageDownloaderCopyTest, FullPiecesUseTheWholeBuffer) {
    std::size_t remaining = 2 * kBuffer + 3616;
    std::vector<std::size_t> written;

    (void)PackageDownloader::CopyStream(
        [&](void*, std::size_t size) {
            const std::size_t count = std::min(size, remaining);
            remaining -= count;
            return count;
        },
        [&](const void*, std::size_t size) { written.push_back(size); });

    EXPECT_EQ(written, (std::vector<std::size_t>{kBuffer, kBuffer, 3616}));
}

}  // namespace
}  // namespace Fenwix::Launcher::Service
