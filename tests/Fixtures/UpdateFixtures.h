#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/LauncherServiceTest.h"

// The package archives that tests/Fixtures/make_update_packages.py makes at build time, and the
// update-service replies that offer them.
namespace Fenwix::Launcher::Tests::UpdateFixtures {

// A test with no launcher state, a test service without scripted replies, and the launcher's
// ApiBaseUri setting pointing at that service.
class UpdateServiceTest : public LauncherServiceTest {
protected:
    void SetUp() override {
        LauncherServiceTest::SetUp();
        PointApiBaseUriToService();
    }
};

// The folder of the archives, beside the test program.
[[nodiscard]] std::wstring FixtureDirectory();
[[nodiscard]] std::wstring ArchivePath(std::wstring_view fixture);
[[nodiscard]] std::string ArchiveBytes(std::wstring_view fixture);
// The SHA-256 of the fixture's package-manifest.json.
[[nodiscard]] std::wstring ManifestHash(std::wstring_view fixture);

// The archive's path below the download base address: "pkg/<fixture>.zip".
[[nodiscard]] std::wstring RelativeArchivePath(std::wstring_view fixture);
// The download base address of the test service: "<service>/dl".
[[nodiscard]] std::wstring DownloadBaseUri();

struct RequiredPackage {
    std::wstring packageId;
    std::wstring version;
};
// Scripts the required-packages list; a raw JSON body for lists the contract does not allow.
void ServeRequiredPackages(const std::vector<RequiredPackage>& packages);
void ServeRequiredPackagesBody(const std::string& body);

struct OfferedPackage {
    std::wstring packageId;
    std::wstring version;
    // The fixture whose manifest hash the service announces and whose archive is the full one.
    std::wstring fullFixture;
    std::optional<std::wstring> slimFixture;
    // False: the archive's address answers 404.
    bool serveFull = true;
    bool serveSlim = true;
};
// Scripts the download information of one version and the archives it names.
void ServePackage(const OfferedPackage& package);
void ServeArchive(std::wstring_view fixture);

// Extracts a fixture into a folder and registers it as installed there, like an installation would
// leave it: registry payload files are not kept in the folder.
void InstallFixture(std::wstring_view fixture, const std::wstring& directory, const std::wstring& packageId,
                    const std::wstring& version, const std::wstring& launch = L"", const std::wstring& uninstall = L"");
// Registers a package without touching any folder.
void RegisterPackage(const std::wstring& packageId, const std::wstring& version, const std::wstring& directory,
                     const std::wstring& launch = L"", const std::wstring& uninstall = L"");

// The telemetry reports the service received, in order.
[[nodiscard]] std::vector<nlohmann::json> TelemetryReports();
// The issue types of a report, in order.
[[nodiscard]] std::vector<std::string> IssueTypes(const nlohmann::json& report);
// The requests for an archive of the service's download area.
[[nodiscard]] int ArchiveRequestCount(std::wstring_view fixture);

// A folder below the package root (the local application data) where tests place installed packages;
// the clean-up of the launcher's state removes it too.
[[nodiscard]] std::wstring InstallRoot();
[[nodiscard]] std::wstring CacheDirectory();

// Recursive listing of every file below a folder, relative, with "\" separators; empty when missing.
[[nodiscard]] std::vector<std::wstring> ListFiles(const std::wstring& directory);

}  // namespace Fenwix::Launcher::Tests::UpdateFixtures
