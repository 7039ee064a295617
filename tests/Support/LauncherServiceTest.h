#pragma once

#include <windows.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "Support/TestEnvironment.h"
#include "Support/TestService.h"

namespace Fenwix::Launcher::Tests {

// A test that starts and ends with no launcher state on the machine and a test service without
// scripted replies or recorded requests.
class LauncherServiceTest : public TestService::ServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Machine settings of "SOFTWARE\Fenwix\Launcher".
    static void SetMachineSetting(const std::wstring& name, const std::wstring& value);
    static void SetMachineSetting(const std::wstring& name, DWORD value);
    static void PointApiBaseUriToService();
    // The test service's address followed by path.
    [[nodiscard]] static std::wstring ServiceUrl(std::wstring_view path);

    // The recorded requests of one method and path.
    [[nodiscard]] static std::vector<TestService::RecordedRequest> RequestsTo(std::wstring_view method,
                                                                              std::wstring_view path);
    // Lines of today's per-user log that hold text.
    [[nodiscard]] static std::vector<std::string> LogLinesWith(std::string_view text);
};

// The message of the Error that action raises; a test failure when it raises none or another kind.
template <class Error, class Action>
std::wstring MessageOf(Action&& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.Message();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another kind of error: " << other.what();
        return {};
    }
    ADD_FAILURE() << "no error";
    return {};
}

}  // namespace Fenwix::Launcher::Tests
