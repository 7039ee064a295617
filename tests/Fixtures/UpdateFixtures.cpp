#include "Fixtures/UpdateFixtures.h"

#include <algorithm>

#include "Launcher/Base/Text.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Download/ZipArchive.h"
#include "Launcher/Folders/PackageFolders.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Tests::UpdateFixtures {
namespace {

using nlohmann::json;

std::string Utf8(std::wstring_view text) { return Base::Text::ToUtf8(text); }

void ServeJson(const std::wstring& path, const std::string& body) {
    TestService::Reply reply;
    reply.path = path;
    reply.method = L"GET";
    reply.headers = {{L"Content-Type", L"application/json; charset=utf-8"}};
    reply.body = body;
    TestService::Script(reply);
}

// Scripts an explicit 404 with a JSON message, used for archives that a package description names
// but the service withholds.
void ServeNotFound(const std::wstring& path) {
    TestService::Reply reply;
    reply.path = path;
    reply.status = 404;
    reply.body = "{\"message\":\"Not found\"}";
    TestService::Script(reply);
}

void RemoveRegistryPayloads(const std::wstring& directory) {
    for (const auto& file : ListFiles(directory)) {
        if (Base::Text::EndsWithIgnoreCase(file, L".hkcu.reg") || Base::Text::EndsWithIgnoreCase(file, L".hklm.reg")) {
            Win32::DeleteFileOrThrow(Win32::JoinPath(directory, file));
        }
    }
}

// Descends depth first and carries the path relative to root: with relative "sub" and an entry
// "dir", the next call gets "sub\dir". Folders themselves are not recorded, so an empty one leaves
// no trace in the result.
void CollectFiles(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& files) {
    const std::wstring folder = relative.empty() ? root : Win32::JoinPath(root, relative);
    for (const auto& entry : Win32::ListDirectory(folder)) {
        const std::wstring path = relative.empty() ? entry.name : relative + L"\\" + entry.name;
        if (entry.isDirectory) {
            CollectFiles(root, path, files);
        } else {
            files.push_back(path);
        }
    }
}

}  // namespace

std::wstring FixtureDirectory() { return Win32::JoinPath(TestBinaryDirectory(), L"UpdatePackages"); }

std::wstring ArchivePath(std::wstring_view fixture) {
    return Win32::JoinPath(FixtureDirectory(), std::wstring(fixture) + L".zip");
}

std::string ArchiveBytes(std::wstring_view fixture) { return Win32::ReadFile(ArchivePath(fixture)); }

std::wstring ManifestHash(std::wstring_view fixture) {
    std::string text = Win32::ReadFile(Win32::JoinPath(FixtureDirectory(), std::wstring(fixture) + L".manifest-hash"));
    // The hash file may end in line breaks, which would spoil an exact comparison; "abc\r\n"
    // becomes "abc". The check for empty text guards back().
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return Base::Text::FromUtf8(text);
}

// Uses forward slashes because it is part of a web address: "app-two-1.0" gives
// pkg/app-two-1.0.zip, requested as /dl/pkg/app-two-1.0.zip.
std::wstring RelativeArchivePath(std::wstring_view fixture) { return L"pkg/" + std::wstring(fixture) + L".zip"; }

std::wstring DownloadBaseUri() { return TestService::ServiceBaseAddress() + L"/dl"; }

void ServeRequiredPackages(const std::vector<RequiredPackage>& packages) {
    // Starting from an explicit array makes an empty list serialise as [] rather than null.
    json list = json::array();
    for (const auto& package : packages) {
        list.push_back({{"packageId", Utf8(package.packageId)}, {"version", Utf8(package.version)}});
    }
    ServeRequiredPackagesBody(list.dump());
}

void ServeRequiredPackagesBody(const std::string& body) { ServeJson(L"/api/v1/package-config/current", body); }

void ServeArchive(std::wstring_view fixture) {
    TestService::Reply reply;
    reply.path = L"/dl/" + RelativeArchivePath(fixture);
    reply.method = L"GET";
    reply.headers = {{L"Content-Type", L"application/zip"}};
    reply.body = ArchiveBytes(fixture);
    TestService::Script(reply);
}

// The description always names the full archive, even when serveFull is false; the launcher then
// learns of it but gets a 404 on fetching it. The slim archive works the same way, except that
// without a slim fixture the "slim" key is absent altogether.
void ServePackage(const OfferedPackage& package) {
    json info{{"downloadBaseUri", Utf8(DownloadBaseUri())},
              {"full", Utf8(RelativeArchivePath(package.fullFixture))},
              {"packageManifestHash", Utf8(ManifestHash(package.fullFixture))}};
    if (package.slimFixture) {
        info["slim"] = Utf8(RelativeArchivePath(*package.slimFixture));
    }
    ServeJson(L"/api/v1/packages/" + package.packageId + L"/" + package.version, info.dump());
    if (package.serveFull) {
        ServeArchive(package.fullFixture);
    } else {
        ServeNotFound(L"/dl/" + RelativeArchivePath(package.fullFixture));
    }
    if (package.slimFixture) {
        if (package.serveSlim) {
            ServeArchive(*package.slimFixture);
        } else {
            ServeNotFound(L"/dl/" + RelativeArchivePath(*package.slimFixture));
        }
    }
}

void InstallFixture(std::wstring_view fixture, const std::wstring& directory, const std::wstring& packageId,
                    const std::wstring& version, const std::wstring& launch, const std::wstring& uninstall) {
    Win32::CreateDirectories(Win32::GetDirectoryName(directory));
    Download::ZipArchive::ExtractToDirectory(ArchivePath(fixture), directory);
    RemoveRegistryPayloads(directory);
    RegisterPackage(packageId, version, directory, launch, uninstall);
}

void RegisterPackage(const std::wstring& packageId, const std::wstring& version, const std::wstring& directory,
                     const std::wstring& launch, const std::wstring& uninstall) {
    Registry::RegistrySettings::RegisterPackage(packageId, version, directory, L"", launch, uninstall, std::nullopt,
                                                true, std::nullopt);
}

std::vector<json> TelemetryReports() {
    std::vector<json> reports;
    for (const auto& request : TestService::Requests()) {
        if (request.method == L"POST" && request.path == L"/api/v1/track") {
            // A body that is not valid JSON throws here and fails the calling test instead of
            // being skipped.
            reports.push_back(json::parse(request.body));
        }
    }
    return reports;
}

std::vector<std::string> IssueTypes(const json& report) {
    std::vector<std::string> types;
    // Absent or non-array details give an empty list, which tests read as no issues. The contains
    // check must come first, as indexing a const json object by a missing key is undefined. An
    // issue without a type throws.
    if (report.contains("errorDetails") && report["errorDetails"].is_array()) {
        for (const auto& issue : report["errorDetails"]) {
            types.push_back(issue.at("type").get<std::string>());
        }
    }
    return types;
}

// Counts GET requests for exactly this path, repeats included, whatever reply they received.
int ArchiveRequestCount(std::wstring_view fixture) {
    const std::wstring path = L"/dl/" + RelativeArchivePath(fixture);
    const auto requests = TestService::Requests();
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [&](const auto& request) {
        return request.method == L"GET" && request.path == path;
    }));
}

std::wstring InstallRoot() {
    return Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_LocalAppData), L"Fenwix\\Installed Packages");
}

std::wstring CacheDirectory() { return Configuration::LauncherPaths::TempPackageDirectory(); }

// A missing directory gives an empty list just like an empty one, so an empty result does not
// prove that the directory exists.
std::vector<std::wstring> ListFiles(const std::wstring& directory) {
    std::vector<std::wstring> files;
    if (Win32::DirectoryExists(directory)) {
        CollectFiles(directory, L"", files);
    }
    // Gives a fixed order independent of enumeration. The comparison is by character code, so
    // upper case sorts before lower case.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace Fenwix::Launcher::Tests::UpdateFixtures
