#include "Launcher/Models/PackageJsonContext.h"

#include "Launcher/Models/Json/JsonScalarKinds.h"
#include "Launcher/Models/Json/JsonWriter.h"

namespace Fenwix::Launcher::Models {

namespace Json {

std::string WriteDocument(const ValueKind& root, const void* value) {
    JsonWriter writer;
    root.Write(writer, value);
    return std::move(writer.Output());
}

}  // namespace Json

namespace {

using namespace Json;
using Reports::BrowserInfo;
using Reports::OperationIssue;
using Reports::PackageInfo;
using Reports::SystemInfo;
using Reports::TelemetryReport;

constexpr Presence Required = Presence::Required;

// A record that may be absent, and arrays of such records.
template <class Record>
struct RecordKinds {
    explicit RecordKinds(std::wstring typeName, std::vector<ObjectMember> members)
        : object(std::move(typeName), std::move(members)) {}
    ObjectKind<Record> object;
    NullableKind<Record> nullable{object};
    ArrayKind<std::optional<Record>> array{nullable};
    NullableKind<std::vector<std::optional<Record>>> nullableArray{array};
};

// Member order is the order of written output.
struct ContractTypes {
    BooleanKind boolean;
    Int32Kind int32;
    NullableKind<std::int32_t> nullableInt32{int32};
    StringKind string;
    NullableKind<std::wstring> text{string};
    FileLocationKind fileLocation;
    AnyJsonKind any;

    RecordKinds<Models::PackageFile> packageFile{
        L"PackageFile",
        {Member<&PackageFile::Name>("name", text, Required), Member<&PackageFile::Hash>("hash", text, Required),
         Member<&PackageFile::Location>("location", fileLocation, Required)}};

    RecordKinds<Models::PackageManifest> packageManifest{
        L"PackageManifest",
        {Member<&PackageManifest::PackageId>("packageId", text, Required),
         Member<&PackageManifest::Version>("packageVersion", text, Required),
         Member<&PackageManifest::InstallPath>("installPath", text, Required),
         Member<&PackageManifest::Launch>("launch", text), Member<&PackageManifest::Uninstall>("uninstall", text),
         Member<&PackageManifest::StartMenuName>("startMenuName", text),
         Member<&PackageManifest::AutoStart>("autoStart", boolean),
         Member<&PackageManifest::ShutdownEvent>("shutdownEvent", text),
         Member<&PackageManifest::Files>("files", packageFile.nullableArray, Required)}};

    RecordKinds<Models::PackageVersionInfo> packageVersionInfo{
        L"PackageVersionInfo",
        {Member<&PackageVersionInfo::PackageId>("packageId", text, Required),
         Member<&PackageVersionInfo::Version>("version", text, Required)}};

    RecordKinds<Models::PackageDownloadInfo> packageDownloadInfo{
        L"PackageDownloadInfo",
        {Member<&PackageDownloadInfo::DownloadBaseUri>("downloadBaseUri", text, Required),
         Member<&PackageDownloadInfo::Full>("full", text, Required), Member<&PackageDownloadInfo::Slim>("slim", text),
         Member<&PackageDownloadInfo::PackageManifestHash>("packageManifestHash", text, Required)}};

    RecordKinds<Models::ApiErrorResponse> apiErrorResponse{
        L"ApiErrorResponse",
        {Member<&ApiErrorResponse::ErrorCode>("errorCode", nullableInt32),
         Member<&ApiErrorResponse::Message>("message", text), Member<&ApiErrorResponse::Metadata>("metadata", any),
         Member<&ApiErrorResponse::Status>("status", int32)}};

    RecordKinds<OperationIssue> operationIssue{
        L"OperationIssue",
        {Member<&OperationIssue::Type>("type", text), Member<&OperationIssue::Message>("message", text),
         Member<&OperationIssue::Timestamp>("timestamp", text)}};

    RecordKinds<BrowserInfo> browserInfo{
        L"BrowserInfo",
        {Member<&BrowserInfo::Name>("name", text), Member<&BrowserInfo::Version>("version", text),
         Member<&BrowserInfo::IsDefault>("isDefault", boolean)}};

    RecordKinds<SystemInfo> systemInfo{
        L"SystemInfo",
        {Member<&SystemInfo::CustomerId>("customerId", text), Member<&SystemInfo::UserId>("userId", text),
         Member<&SystemInfo::DeviceId>("deviceId", text),
         Member<&SystemInfo::InstallationType>("installationType", text),
         Member<&SystemInfo::LauncherVersion>("launcherVersion", text),
         Member<&SystemInfo::Architecture>("architecture", text),
         Member<&SystemInfo::WindowsVersion>("windowsVersion", text), Member<&SystemInfo::Language>("language", text),
         Member<&SystemInfo::BrowserVersions>("browserVersions", browserInfo.nullableArray),
         Member<&SystemInfo::Office365Version>("office365Version", text)}};

    RecordKinds<PackageInfo> packageInfo{
        L"PackageInfo",
        {Member<&PackageInfo::PackageId>("packageId", text), Member<&PackageInfo::FromVersion>("fromVersion", text),
         Member<&PackageInfo::ToVersion>("toVersion", text),
         Member<&PackageInfo::PackageOperationType>("packageOperationType", text),
         Member<&PackageInfo::Duration>("duration", int32)}};

    RecordKinds<TelemetryReport> telemetryReport{
        L"TelemetryReport",
        {Member<&TelemetryReport::OperationType>("operationType", text), Member<&TelemetryReport::Level>("level", text),
         Member<&TelemetryReport::ErrorMessage>("errorMessage", text),
         Member<&TelemetryReport::ErrorDetails>("errorDetails", operationIssue.nullableArray),
         Member<&TelemetryReport::Timestamp>("timestamp", text),
         Member<&TelemetryReport::SystemInfo>("systemInfo", systemInfo.nullable),
         Member<&TelemetryReport::PackageInfo>("packageInfo", packageInfo.nullable)}};

    JsonTypeInfo<bool> booleanInfo{boolean};
    JsonTypeInfo<std::int32_t> int32Info{int32};
    JsonTypeInfo<std::optional<std::int32_t>> nullableInt32Info{nullableInt32};
    JsonTypeInfo<std::wstring> stringInfo{string};
    JsonTypeInfo<std::optional<Models::JsonElement>> anyInfo{any};
    JsonTypeInfo<Models::FileLocation> fileLocationInfo{fileLocation};
    JsonTypeInfo<Models::PackageFile> packageFileInfo{packageFile.object};
    JsonTypeInfo<PackageFileList> packageFileArrayInfo{packageFile.array};
    JsonTypeInfo<Models::PackageManifest> packageManifestInfo{packageManifest.object};
    JsonTypeInfo<Models::PackageVersionInfo> packageVersionInfoInfo{packageVersionInfo.object};
    JsonTypeInfo<PackageVersionInfoList> packageVersionInfoArrayInfo{packageVersionInfo.array};
    JsonTypeInfo<Models::PackageDownloadInfo> packageDownloadInfoInfo{packageDownloadInfo.object};
    JsonTypeInfo<Models::ApiErrorResponse> apiErrorResponseInfo{apiErrorResponse.object};
    JsonTypeInfo<OperationIssue> operationIssueInfo{operationIssue.object};
    JsonTypeInfo<OperationIssueList> operationIssueArrayInfo{operationIssue.array};
    JsonTypeInfo<BrowserInfo> browserInfoInfo{browserInfo.object};
    JsonTypeInfo<BrowserInfoList> browserInfoArrayInfo{browserInfo.array};
    JsonTypeInfo<SystemInfo> systemInfoInfo{systemInfo.object};
    JsonTypeInfo<PackageInfo> packageInfoInfo{packageInfo.object};
    JsonTypeInfo<TelemetryReport> telemetryReportInfo{telemetryReport.object};
};

}  // namespace

struct PackageJsonContext::Types : ContractTypes {};

PackageJsonContext::PackageJsonContext() : types_(std::make_unique<const Types>()) {}

PackageJsonContext::~PackageJsonContext() = default;

const PackageJsonContext& PackageJsonContext::Default() {
    // Built once, on first use; the initialization of a local static is safe against other threads.
    static const PackageJsonContext instance;
    return instance;
}

const JsonTypeInfo<PackageVersionInfoList>& PackageJsonContext::PackageVersionInfoArray() const {
    return types_->packageVersionInfoArrayInfo;
}
const JsonTypeInfo<Models::PackageDownloadInfo>& PackageJsonContext::PackageDownloadInfo() const {
    return types_->packageDownloadInfoInfo;
}
const JsonTypeInfo<Models::ApiErrorResponse>& PackageJsonContext::ApiErrorResponse() const {
    return types_->apiErrorResponseInfo;
}
const JsonTypeInfo<Models::PackageManifest>& PackageJsonContext::PackageManifest() const {
    return types_->packageManifestInfo;
}
const JsonTypeInfo<TelemetryReport>& PackageJsonContext::TelemetryReport() const { return types_->telemetryReportInfo; }
const JsonTypeInfo<bool>& PackageJsonContext::Boolean() const { return types_->booleanInfo; }
const JsonTypeInfo<std::int32_t>& PackageJsonContext::Int32() const { return types_->int32Info; }
const JsonTypeInfo<std::optional<std::int32_t>>& PackageJsonContext::NullableInt32() const {
    return types_->nullableInt32Info;
}
const JsonTypeInfo<std::wstring>& PackageJsonContext::String() const { return types_->stringInfo; }
const JsonTypeInfo<std::optional<Models::JsonElement>>& PackageJsonContext::JsonElement() const {
    return types_->anyInfo;
}
const JsonTypeInfo<Models::FileLocation>& PackageJsonContext::FileLocation() const { return types_->fileLocationInfo; }
const JsonTypeInfo<Models::PackageFile>& PackageJsonContext::PackageFile() const { return types_->packageFileInfo; }
const JsonTypeInfo<PackageFileList>& PackageJsonContext::PackageFileArray() const {
    return types_->packageFileArrayInfo;
}
const JsonTypeInfo<Models::PackageVersionInfo>& PackageJsonContext::PackageVersionInfo() const {
    return types_->packageVersionInfoInfo;
}
const JsonTypeInfo<SystemInfo>& PackageJsonContext::SystemInfo() const { return types_->systemInfoInfo; }
const JsonTypeInfo<PackageInfo>& PackageJsonContext::PackageInfo() const { return types_->packageInfoInfo; }
const JsonTypeInfo<OperationIssue>& PackageJsonContext::OperationIssue() const { return types_->operationIssueInfo; }
const JsonTypeInfo<OperationIssueList>& PackageJsonContext::OperationIssueArray() const {
    return types_->operationIssueArrayInfo;
}
const JsonTypeInfo<BrowserInfo>& PackageJsonContext::BrowserInfo() const { return types_->browserInfoInfo; }
const JsonTypeInfo<BrowserInfoList>& PackageJsonContext::BrowserInfoArray() const {
    return types_->browserInfoArrayInfo;
}

}  // namespace Fenwix::Launcher::Models
