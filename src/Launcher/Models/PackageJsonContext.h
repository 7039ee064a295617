#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Base/Text.h"
#include "Launcher/Models/ApiErrorResponse.h"
#include "Launcher/Models/FileLocation.h"
#include "Launcher/Models/Json/JsonReader.h"
#include "Launcher/Models/Json/JsonValueKind.h"
#include "Launcher/Models/JsonElement.h"
#include "Launcher/Models/PackageDownloadInfo.h"
#include "Launcher/Models/PackageFile.h"
#include "Launcher/Models/PackageManifest.h"
#include "Launcher/Models/PackageVersionInfo.h"
#include "Launcher/Reports/BrowserInfo.h"
#include "Launcher/Reports/OperationIssue.h"
#include "Launcher/Reports/PackageInfo.h"
#include "Launcher/Reports/SystemInfo.h"
#include "Launcher/Reports/TelemetryReport.h"

namespace Fenwix::Launcher::Models {

namespace Json {
[[nodiscard]] std::string WriteDocument(const ValueKind& root, const void* value);
}

// Reading and writing of one served type under the contract. Reading gives nothing for a document
// whose root is null and throws Base::JsonReadError for a document that breaks a reading rule;
// writing never fails.
template <class T>
class JsonTypeInfo {
public:
    template <Json::KindStoring<T> Kind>
    explicit JsonTypeInfo(const Kind& kind) : root_(kind) {}

    // The document as UTF-8 bytes; a leading byte-order mark is skipped.
    [[nodiscard]] std::optional<T> Read(std::string_view utf8) const { return ReadFrom(utf8); }
    [[nodiscard]] std::optional<T> Read(std::istream& utf8) const { return ReadFrom(utf8); }
    [[nodiscard]] std::optional<T> Read(std::wstring_view text) const;

    // Compact, plain-ASCII text; null for nothing.
    [[nodiscard]] std::wstring Write(const std::optional<T>& value) const;
    [[nodiscard]] std::string WriteUtf8(const std::optional<T>& value) const {
        return Json::WriteDocument(root_, &value);
    }
    void Write(const std::optional<T>& value, std::ostream& utf8) const { utf8 << WriteUtf8(value); }

private:
    template <class Input>
    std::optional<T> ReadFrom(Input& input) const {
        std::optional<T> value;
        Json::ReadDocument(root_, &value, input);
        return value;
    }

    Json::NullableKind<T> root_;
};

using PackageVersionInfoList = std::vector<std::optional<Models::PackageVersionInfo>>;
using PackageFileList = std::vector<std::optional<Models::PackageFile>>;
using OperationIssueList = std::vector<std::optional<Reports::OperationIssue>>;
using BrowserInfoList = std::vector<std::optional<Reports::BrowserInfo>>;

// The one JSON contract of the launcher: for each served type its keys, required members, value
// forms and written form. Default() is shared by every reader and writer; it never changes and may
// be used from several threads at once.
class PackageJsonContext {
public:
    [[nodiscard]] static const PackageJsonContext& Default();

    ~PackageJsonContext();
    PackageJsonContext(const PackageJsonContext&) = delete;
    PackageJsonContext& operator=(const PackageJsonContext&) = delete;

    // The documents the launcher exchanges.
    [[nodiscard]] const JsonTypeInfo<PackageVersionInfoList>& PackageVersionInfoArray() const;
    [[nodiscard]] const JsonTypeInfo<Models::PackageDownloadInfo>& PackageDownloadInfo() const;
    [[nodiscard]] const JsonTypeInfo<Models::ApiErrorResponse>& ApiErrorResponse() const;
    [[nodiscard]] const JsonTypeInfo<Models::PackageManifest>& PackageManifest() const;
    [[nodiscard]] const JsonTypeInfo<Reports::TelemetryReport>& TelemetryReport() const;

    // The other served types, which travel as parts of those documents.
    [[nodiscard]] const JsonTypeInfo<bool>& Boolean() const;
    [[nodiscard]] const JsonTypeInfo<std::int32_t>& Int32() const;
    [[nodiscard]] const JsonTypeInfo<std::optional<std::int32_t>>& NullableInt32() const;
    [[nodiscard]] const JsonTypeInfo<std::wstring>& String() const;
    [[nodiscard]] const JsonTypeInfo<std::optional<Models::JsonElement>>& JsonElement() const;
    [[nodiscard]] const JsonTypeInfo<Models::FileLocation>& FileLocation() const;
    [[nodiscard]] const JsonTypeInfo<Models::PackageFile>& PackageFile() const;
    [[nodiscard]] const JsonTypeInfo<PackageFileList>& PackageFileArray() const;
    [[nodiscard]] const JsonTypeInfo<Models::PackageVersionInfo>& PackageVersionInfo() const;
    [[nodiscard]] const JsonTypeInfo<Reports::SystemInfo>& SystemInfo() const;
    [[nodiscard]] const JsonTypeInfo<Reports::PackageInfo>& PackageInfo() const;
    [[nodiscard]] const JsonTypeInfo<Reports::OperationIssue>& OperationIssue() const;
    [[nodiscard]] const JsonTypeInfo<OperationIssueList>& OperationIssueArray() const;
    [[nodiscard]] const JsonTypeInfo<Reports::BrowserInfo>& BrowserInfo() const;
    [[nodiscard]] const JsonTypeInfo<BrowserInfoList>& BrowserInfoArray() const;

private:
    PackageJsonContext();
    struct Types;
    std::unique_ptr<const Types> types_;
};

template <class T>
std::optional<T> JsonTypeInfo<T>::Read(std::wstring_view text) const {
    const std::string utf8 = Base::Text::ToUtf8(text);
    return Read(std::string_view(utf8));
}

template <class T>
std::wstring JsonTypeInfo<T>::Write(const std::optional<T>& value) const {
    const std::string utf8 = WriteUtf8(value);
    // The written form is plain ASCII.
    return std::wstring(utf8.begin(), utf8.end());
}

}  // namespace Fenwix::Launcher::Models
