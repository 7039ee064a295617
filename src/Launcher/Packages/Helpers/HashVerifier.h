#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Launcher/System/Errors.h"

namespace Fenwix::Launcher::Packages::Helpers::HashVerifier {

// The SHA-256 of a file's bytes as 64 upper-case hexadecimal digits; none (with a warning) when the
// file cannot be opened for reading with reads shared, or cannot be read.
[[nodiscard]] std::optional<std::wstring> ComputeFileHash(const std::wstring& path);

// True when the file exists and its hash equals the expected text, ignoring case.
[[nodiscard]] bool VerifyFileHash(const std::wstring& path, std::wstring_view expectedHash);

// One file that a manifest lists, as the check needs it.
struct ListedFile {
    std::wstring_view name;
    std::wstring_view hash;
    bool isRegistryPayload = false;
};

// True when every listed file (payload files only when asked for) exists below the folder with its
// hash; stops at the first failure. A missing list (null) is an ArgumentError once the folder exists.
[[nodiscard]] bool VerifyListedFiles(const std::wstring& folder, const std::vector<ListedFile>* files,
                                     bool includeRegistryFiles);

namespace Detail {

template <class T>
const T& Required(const T& value) {
    return value;
}
template <class T>
const T& Required(const std::optional<T>& value) {
    if (!value) {
        throw System::ArgumentError(L"The manifest lists a file without a value");
    }
    return *value;
}
template <class T>
const T& Required(const std::shared_ptr<T>& value) {
    if (!value) {
        throw System::ArgumentError(L"The manifest lists a file without a value");
    }
    return *value;
}

}  // namespace Detail

// The check on a package manifest: its Files list of entries with Name, Hash and Location.
template <class Manifest>
[[nodiscard]] bool VerifyAllFiles(const std::wstring& folder, const Manifest& manifest, bool includeRegistryFiles) {
    if (!manifest.Files) {
        return VerifyListedFiles(folder, nullptr, includeRegistryFiles);
    }
    std::vector<ListedFile> files;
    files.reserve(manifest.Files->size());
    for (const auto& listed : *manifest.Files) {
        const auto& entry = Detail::Required(listed);
        using Location = std::remove_cvref_t<decltype(entry.Location)>;
        files.push_back({Detail::Required(entry.Name), Detail::Required(entry.Hash),
                         entry.Location == Location::Registry});
    }
    return VerifyListedFiles(folder, &files, includeRegistryFiles);
}

}  // namespace Fenwix::Launcher::Packages::Helpers::HashVerifier
