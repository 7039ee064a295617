/*
 * Frames each service test with a clean launcher state and offers shortcuts for machine settings,
 * recorded requests and log lines. State is cleared before the service fixture starts and again
 * after it ends, so settings written by a test do not reach the next one.
 */
#include "Support/LauncherServiceTest.h"

namespace Fenwix::Launcher::Tests {
namespace {

const std::wstring kSettingsKey = L"SOFTWARE\\Fenwix\\Launcher";

}  // namespace

void LauncherServiceTest::SetUp() {
    ClearLauncherState();
    ServiceTest::SetUp();
}

// Reverses SetUp: the service part ends first, then the state is cleared.
void LauncherServiceTest::TearDown() {
    ServiceTest::TearDown();
    ClearLauncherState();
}

void LauncherServiceTest::SetMachineSetting(const std::wstring& name, const std::wstring& value) {
    WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, name, value);
}

void LauncherServiceTest::SetMachineSetting(const std::wstring& name, DWORD value) {
    WriteRegistryDword(HKEY_LOCAL_MACHINE, kSettingsKey, name, value);
}

void LauncherServiceTest::PointApiBaseUriToService() {
    SetMachineSetting(L"ApiBaseUri", TestService::ServiceBaseAddress());
}

std::wstring LauncherServiceTest::ServiceUrl(std::wstring_view path) {
    return TestService::ServiceBaseAddress() + std::wstring(path);
}

// Method and path must match exactly; the order of recording is kept, and no match gives an empty
// list.
std::vector<TestService::RecordedRequest> LauncherServiceTest::RequestsTo(std::wstring_view method,
                                                                          std::wstring_view path) {
    std::vector<TestService::RecordedRequest> matching;
    for (auto& request : TestService::Requests()) {
        if (request.method == method && request.path == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

// Looks for a plain, case-sensitive piece of text, not a pattern.
std::vector<std::string> LauncherServiceTest::LogLinesWith(std::string_view text) {
    std::vector<std::string> matching;
    for (auto& line : SplitLines(ReadTodaysLog())) {
        if (line.find(text) != std::string::npos) {
            matching.push_back(std::move(line));
        }
    }
    return matching;
}

}  // namespace Fenwix::Launcher::Tests
