#include "Launcher/Win32/Links.h"

#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {
namespace {

std::wstring WithoutLongPathPrefix(std::wstring path) {
    constexpr std::wstring_view uncPrefix = L"\\\\?\\UNC\\";
    constexpr std::wstring_view localPrefix = L"\\\\?\\";
    if (path.starts_with(uncPrefix)) {
        return path.replace(0, uncPrefix.size(), L"\\\\");
    }
    if (path.starts_with(localPrefix)) {
        return path.substr(localPrefix.size());
    }
    return path;
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    return path;
}

// The segments of path below root, in order.
std::vector<std::wstring> SegmentsBelow(const std::wstring& root, const std::wstring& path) {
    const bool below = Base::Text::StartsWithIgnoreCase(path, root) &&
                       (path.size() == root.size() || path[root.size()] == L'\\' || root.back() == L'\\');
    if (!below) {
        throw Base::ArgumentError(L"The path '" + path + L"' does not lie below '" + root + L"'");
    }
    std::vector<std::wstring> segments;
    std::wstring_view rest = std::wstring_view(path).substr(root.size());
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(L'\\');
        if (start == std::wstring_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        const std::size_t end = rest.find(L'\\');
        segments.emplace_back(rest.substr(0, end));
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end);
    }
    return segments;
}

}  // namespace

std::optional<std::wstring> GetFinalPath(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return WithoutLongPathPrefix(std::move(buffer));
        }
        buffer.assign(length + 1, L'\0');
    }
    return std::nullopt;
}

std::optional<std::wstring> GetFinalPath(const std::wstring& path) {
    // Reading attributes needs no share access, so a file held open exclusively still answers.
    const UniqueHandle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        return std::nullopt;
    }
    return GetFinalPath(handle.get());
}

std::optional<std::wstring> FindLinkBelow(const std::wstring& root, const std::wstring& path) {
    const std::wstring base = WithoutTrailingSeparators(root);
    const std::vector<std::wstring> segments = SegmentsBelow(base, WithoutTrailingSeparators(path));
    std::optional<std::wstring> parentFinal = GetFinalPath(base);
    if (!parentFinal) {
        return std::nullopt;
    }
    std::wstring current = base;
    for (const std::wstring& segment : segments) {
        current = JoinPath(current, segment);
        const DWORD attributes = ::GetFileAttributesW(current.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return std::nullopt;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return current;
        }
        std::optional<std::wstring> final = GetFinalPath(current);
        if (!final || !Base::Text::EqualsIgnoreCase(*final, JoinPath(*parentFinal, segment))) {
            return current;
        }
        parentFinal = std::move(final);
    }
    return std::nullopt;
}

void RequireNoLinkBelow(const std::wstring& root, const std::wstring& path) {
    if (const auto link = FindLinkBelow(root, path)) {
        throw Base::SecurityError(L"The path '" + path + L"' leads through '" + *link +
                                  L"', a link or a place that cannot be checked; nothing is written or deleted "
                                  L"through it");
    }
}

}  // namespace Fenwix::Launcher::Win32
