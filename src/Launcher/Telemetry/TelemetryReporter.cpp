#include "Launcher/Telemetry/TelemetryReporter.h"

#include <array>
#include <chrono>
#include <memory>
#include <utility>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Names.h"
#include "Launcher/Base/UrlEncoding.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Models/PackageJsonContext.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/System/SystemInformation.h"
#include "Launcher/Win32/HttpClient.h"

namespace Fenwix::Launcher::Telemetry::TelemetryReporter {
namespace {

// Reports are posted synchronously, so a longer timeout also lengthens the time a caller can be
// held up by a service that does not answer.
constexpr std::chrono::seconds kRequestTimeout{30};

// The array size must match the rows. Removing a row without lowering 61 leaves a last entry of 0
// with a null name, and GetStatusCodeName(0) would then build a string from a null pointer.
constexpr std::array<std::pair<int, const wchar_t*>, 61> kStatusNames{{
    {100, L"Continue"},
    {101, L"SwitchingProtocols"},
    {102, L"Processing"},
    {103, L"EarlyHints"},
    {200, L"OK"},
    {201, L"Created"},
    {202, L"Accepted"},
    {203, L"NonAuthoritativeInformation"},
    {204, L"NoContent"},
    {205, L"ResetContent"},
    {206, L"PartialContent"},
    {207, L"MultiStatus"},
    {208, L"AlreadyReported"},
    {226, L"IMUsed"},
    {300, L"MultipleChoices"},
    {301, L"MovedPermanently"},
    {302, L"Found"},
    {303, L"SeeOther"},
    {304, L"NotModified"},
    {305, L"UseProxy"},
    {306, L"Unused"},
    {307, L"TemporaryRedirect"},
    {308, L"PermanentRedirect"},
    {400, L"BadRequest"},
    {401, L"Unauthorized"},
    {402, L"PaymentRequired"},
    {403, L"Forbidden"},
    {404, L"NotFound"},
    {405, L"MethodNotAllowed"},
    {406, L"NotAcceptable"},
    {407, L"ProxyAuthenticationRequired"},
    {408, L"RequestTimeout"},
    {409, L"Conflict"},
    {410, L"Gone"},
    {411, L"LengthRequired"},
    {412, L"PreconditionFailed"},
    {413, L"RequestEntityTooLarge"},
    {414, L"RequestUriTooLong"},
    {415, L"UnsupportedMediaType"},
    {416, L"RequestedRangeNotSatisfiable"},
    {417, L"ExpectationFailed"},
    {421, L"MisdirectedRequest"},
    {422, L"UnprocessableEntity"},
    {423, L"Locked"},
    {424, L"FailedDependency"},
    {426, L"UpgradeRequired"},
    {428, L"PreconditionRequired"},
    {429, L"TooManyRequests"},
    {431, L"RequestHeaderFieldsTooLarge"},
    {451, L"UnavailableForLegalReasons"},
    {500, L"InternalServerError"},
    {501, L"NotImplemented"},
    {502, L"BadGateway"},
    {503, L"ServiceUnavailable"},
    {504, L"GatewayTimeout"},
    {505, L"HttpVersionNotSupported"},
    {506, L"VariantAlsoNegotiates"},
    {507, L"InsufficientStorage"},
    {508, L"LoopDetected"},
    {510, L"NotExtended"},
    {511, L"NetworkAuthenticationRequired"},
}};

// Reports carry no User-Agent.
const Win32::HttpClient& SharedClient() {
    static const Win32::HttpClient client(
        Win32::HttpClientOptions{.userAgent = std::nullopt, .requestTimeout = kRequestTimeout});
    return client;
}

// Marked noreturn so that the mapping functions can end with this call instead of a return value.
// The parameter name is appended to the message, as in "Unknown telemetry level: 3 (Parameter
// 'level')".
[[noreturn]] void ThrowArgumentError(const std::wstring& message, std::wstring_view parameter) {
    throw Base::ArgumentError(message + L" (Parameter '" + std::wstring(parameter) + L"')");
}

void ReportError(const std::wstring& operationType, const std::wstring& issueType, const std::exception_ptr& error) {
    Reports::OperationIssues issues;
    issues.Add(issueType,
               Base::ExceptionExtensions::GetFullMessage(error, Base::ExceptionExtensions::FullMessageDepth));
    SendTelemetry(operationType, Reports::TelemetryLevel::Error, issues, std::nullopt);
}

std::wstring MapPackageOperationType(const std::wstring& packageOperationType) {
    if (packageOperationType == L"install") {
        return L"package-install";
    }
    if (packageOperationType == L"update") {
        return L"package-update";
    }
    if (packageOperationType == L"removal") {
        return L"package-removal";
    }
    ThrowArgumentError(L"Unknown package operation type: " + packageOperationType, L"packageOperationType");
}

Reports::TelemetryReport BuildReport(const std::wstring& operationType, Reports::TelemetryLevel level,
                                     const Reports::OperationIssues& issues,
                                     const std::optional<Reports::PackageInfo>& packageInfo) {
    Reports::TelemetryReport report;
    report.OperationType = operationType;
    report.Level = MapLevelToString(level);
    report.ErrorMessage = issues.GetSummary();
    if (issues.Count() > 0) {
        report.ErrorDetails.emplace(issues.Items().begin(), issues.Items().end());
    }
    report.Timestamp = Reports::CurrentTimestamp();
    report.SystemInfo = GetSystemInfo();
    report.PackageInfo = packageInfo;
    return report;
}

// A refusing service's body goes into the log as text, but no more of it than this.
constexpr std::size_t kLoggedBodyLimit = 64 * 1024;

// Where the UTF-8 text ends without a character cut in two.
std::size_t WholeCharactersEnd(std::string_view bytes) {
    // In UTF-8 the bytes 0x80 to 0xBF, with top bits 10, continue a character and never start one.
    const auto isContinuation = [&bytes](std::size_t index) {
        return (static_cast<unsigned char>(bytes[index]) & 0xC0) == 0x80;
    };
    std::size_t lead = bytes.size();
    // Steps back over at most three continuation bytes, as many as the longest character has after
    // its first byte. Afterwards bytes[lead - 1] is the candidate for the last character's first
    // byte.
    while (lead > 0 && isContinuation(lead - 1) && bytes.size() - lead < 3) {
        --lead;
    }
    // The text is empty or consists of up to three continuation bytes, so there is no first byte
    // to cut at and the length stays as it is.
    if (lead == 0) {
        return bytes.size();
    }
    const auto first = static_cast<unsigned char>(bytes[lead - 1]);
    // The first byte tells how long the character should be, and a shorter remainder is dropped.
    // With 10 bytes ending in E2 82, lead stops at 9, the first byte E2 asks for 3 bytes but only
    // 2 are there, and the result is 8. Had the text ended in E2 82 AC, it would stay at 10.
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return bytes.size() - (lead - 1) < length ? lead - 1 : bytes.size();
}

std::wstring BodyForLog(Win32::HttpResponse& response) {
    // One byte more than the limit is requested so that a longer body can be told from one that
    // just fits: 65536 bytes are logged whole, 65537 count as cut.
    std::string body = response.ReadBytes(kLoggedBodyLimit + 1);
    const bool cut = body.size() > kLoggedBodyLimit;
    if (cut) {
        body.resize(WholeCharactersEnd(std::string_view(body).substr(0, kLoggedBodyLimit)));
    }
    // A byte order mark is removed before decoding, as it would otherwise show up as an invisible
    // character at the start of the logged text.
    if (body.starts_with("\xEF\xBB\xBF")) {
        body.erase(0, 3);
    }
    std::wstring text = Base::Text::FromUtf8Lenient(body);
    if (cut) {
        text += L" [... the body goes on; only its first " + std::to_wstring(kLoggedBodyLimit) + L" bytes are logged]";
    }
    return text;
}

// A refusal is not an exception: it is logged as two errors and the function returns normally, so
// SendTelemetry adds no warning of its own. If reading the refused body throws, neither line is
// written and SendTelemetry's warning is the record that remains.
void Post(const std::wstring& address, const std::string& payload) {
    Win32::HttpResponse response =
        SharedClient().Post(address, payload, {{L"Content-Type", L"application/json; charset=utf-8"}});
    if (response.IsSuccessStatusCode()) {
        return;
    }
    const std::wstring body = BodyForLog(response);
    // A 404 reads "status 404 NotFound". A code without a name shows its number twice, as in "418
    // 418".
    Logging::Logger::Error(L"Telemetry request failed with status " + std::to_wstring(response.StatusCode()) + L" " +
                           GetStatusCodeName(response.StatusCode()) + L" - " + address + L": " + body);
    Logging::Logger::Error(L"Request payload was: " + Base::Text::FromUtf8Lenient(payload));
}

}  // namespace

void ReportFirstStartup() {
    SendTelemetry(L"first-startup", Reports::TelemetryLevel::Info, Reports::OperationIssues(), std::nullopt);
}

void ReportUnhandledException(const std::exception_ptr& error) {
    ReportError(L"unhandled-exception", L"unhandled-exception", error);
}

void ReportUpdateCheckFailed(const std::exception_ptr& error) {
    ReportError(L"update-check", L"update-check-failed", error);
}

void ReportPackageOperation(const std::wstring& packageId, const std::optional<std::wstring>& toVersion,
                            const std::optional<std::wstring>& fromVersion, const std::wstring& packageOperationType,
                            Reports::TelemetryLevel level, const Reports::OperationIssues& issues,
                            std::int32_t durationMs) {
    const std::wstring operationType = MapPackageOperationType(packageOperationType);
    const Reports::PackageInfo packageInfo{.PackageId = packageId,
                                           .FromVersion = fromVersion,
                                           .ToVersion = toVersion,
                                           .PackageOperationType = packageOperationType,
                                           .Duration = durationMs};
    SendTelemetry(operationType, level, issues, packageInfo);
}

void SendTelemetry(const std::wstring& operationType, Reports::TelemetryLevel level,
                   const Reports::OperationIssues& issues, const std::optional<Reports::PackageInfo>& packageInfo) {
    std::wstring address;
    try {
        address = BuildTrackUri();
    } catch (...) {
        Logging::Logger::Warning(L"Failed to send telemetry: " + Base::ExceptionExtensions::CurrentMessage());
        return;
    }
    try {
        const Reports::TelemetryReport report = BuildReport(operationType, level, issues, packageInfo);
        const std::string payload = Models::PackageJsonContext::Default().TelemetryReport().WriteUtf8(report);
        Post(address, payload);
    } catch (...) {
        Logging::Logger::Warning(L"Failed to send telemetry to " + address + L": " +
                                 Base::ExceptionExtensions::CurrentMessage());
    }
}

Reports::SystemInfo GetSystemInfo() {
    using namespace System::SystemInformation;
    const auto installationType = Folders::InstallationTypeDetector::GetCurrentInstallationType();
    const auto& browsers = GetInstalledBrowsers();
    auto officeVersion = GetOffice365Version();
    auto customerId = Registry::RegistrySettings::CustomerId();
    auto userId = Registry::RegistrySettings::UserId();
    auto deviceId = GetDeviceId();
    auto installationTypeText = MapInstallationTypeToString(installationType);
    return Reports::SystemInfo{
        .CustomerId = std::move(customerId),
        .UserId = std::move(userId),
        .DeviceId = std::move(deviceId),
        .InstallationType = std::move(installationTypeText),
        .LauncherVersion = GetLauncherVersion(),
        .Architecture = GetWindowsArchitecture(),
        .WindowsVersion = GetWindowsVersion(),
        .Language = GetSystemLanguage(),
        .BrowserVersions = std::vector<std::optional<Reports::BrowserInfo>>(browsers.begin(), browsers.end()),
        .Office365Version = std::move(officeVersion),
    };
}

std::wstring MapInstallationTypeToString(Models::InstallationType installationType) {
    using Models::InstallationType;
    switch (installationType) {
        case Models::InstallationType::PerUser:
            return L"per-user";
        case Models::InstallationType::MachineWide:
            return L"machine-wide";
        case Models::InstallationType::Virtualized:
            return L"virtualized";
    }
    ThrowArgumentError(L"Unknown installation type: " + std::to_wstring(static_cast<int>(installationType)),
                       L"installationType");
}

std::wstring MapLevelToString(Reports::TelemetryLevel level) {
    switch (level) {
        case Reports::TelemetryLevel::Info:
            return L"info";
        case Reports::TelemetryLevel::Warning:
            return L"warn";
        case Reports::TelemetryLevel::Error:
            return L"error";
    }
    ThrowArgumentError(L"Unknown telemetry level: " + std::to_wstring(static_cast<int>(level)), L"level");
}

std::wstring BuildTrackUri() {
    return Base::UrlEncoding::ResolveBaseAddress(Registry::RegistrySettings::ApiBaseUri(),
                                                 Base::Names::DefaultApiBaseUri) +
           L"/api/v1/track";
}

std::wstring GetStatusCodeName(int statusCode) {
    for (const auto& [code, name] : kStatusNames) {
        if (code == statusCode) {
            return name;
        }
    }
    return std::to_wstring(statusCode);
}

}  // namespace Fenwix::Launcher::Telemetry::TelemetryReporter
