#include "Launcher/Folders/PathHelper.h"

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/GrowingBuffer.h"

namespace Fenwix::Launcher::Folders::PathHelper {
namespace {

std::optional<std::wstring> LongPathOf(const std::wstring& path) {
    return Win32::ReadGrowingText(
               [&](wchar_t* buffer, DWORD size) { return ::GetLongPathNameW(path.c_str(), buffer, size); })
        .data;
}

// Expands short 8.3 components of the longest leading part that exists on disk; the rest stays.
std::wstring ExpandShortNames(const std::wstring& path) {
    if (path.find(L'~') == std::wstring::npos) {
        return path;
    }
    std::size_t end = path.size();
    while (end > 0) {
        if (auto expanded = LongPathOf(path.substr(0, end))) {
            return *expanded + path.substr(end);
        }
        const std::size_t separator = path.find_last_of(L'\\', end - 1);
        if (separator == std::wstring::npos || separator == 0) {
            break;
        }
        end = separator;
    }
    return path;
}

std::wstring FullPathForm(std::wstring_view path) {
    if (path.find(L'\0') != std::wstring_view::npos) {
        throw Base::ArgumentError(L"Illegal characters in path");
    }
    const std::wstring text(path);
    const Win32::BufferRead<std::wstring> full = Win32::ReadGrowingText(
        [&](wchar_t* buffer, DWORD size) { return ::GetFullPathNameW(text.c_str(), size, buffer, nullptr); });
    if (!full.data) {
        try {
            Base::ThrowWin32Error(static_cast<std::int32_t>(full.error),
                                  L"Failed to get the full path of '" + text + L"'");
        } catch (...) {
            std::throw_with_nested(Base::ArgumentError(L"The path '" + text + L"' is not valid"));
        }
    }
    return ExpandShortNames(*full.data);
}

bool IsMissing(const std::optional<std::wstring_view>& text) { return !text || text->empty(); }

std::wstring WithoutTrailingBackslashes(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::wstring GetFullPath(std::wstring_view path) { return FullPathForm(path); }

bool IsPathUnderDirectory(std::optional<std::wstring_view> path, std::optional<std::wstring_view> directory) {
    if (IsMissing(path) || IsMissing(directory)) {
        return false;
    }
    const std::wstring fullPath = FullPathForm(*path);
    std::wstring fullDirectory = FullPathForm(*directory);
    if (fullDirectory.back() != L'\\') {
        fullDirectory += L'\\';
    }
    return Base::Text::StartsWithIgnoreCase(fullPath, fullDirectory);
}

bool ArePathsEqual(std::optional<std::wstring_view> first, std::optional<std::wstring_view> second) {
    if (IsMissing(first) || IsMissing(second)) {
        return false;
    }
    return Base::Text::EqualsIgnoreCase(WithoutTrailingBackslashes(FullPathForm(*first)),
                                        WithoutTrailingBackslashes(FullPathForm(*second)));
}

namespace {

// A name that starts at a separator, or holds a colon (a drive as in "C:x" or "C:\x", or a stream of a
// file), is not taken below the folder the way it reads: Windows reads it from the drive's root, the
// drive's current folder or another stream, and a join that looks inside proves nothing.
bool NamesAnotherPlace(std::wstring_view relativePath) {
    const bool rooted = !relativePath.empty() && (relativePath.front() == L'\\' || relativePath.front() == L'/');
    return rooted || relativePath.find(L':') != std::wstring_view::npos;
}

}  // namespace

std::wstring JoinUnderDirectory(const std::wstring& directory, std::wstring_view relativePath) {
    if (NamesAnotherPlace(relativePath)) {
        throw Base::SecurityError(L"The path '" + std::wstring(relativePath) + L"' leads outside the folder '" +
                                  directory + L"'");
    }
    std::wstring path = directory;
    if (path.empty() || path.back() != L'\\') {
        path += L'\\';
    }
    path.append(relativePath);
    if (!IsPathUnderDirectory(path, directory) || ArePathsEqual(path, directory)) {
        throw Base::SecurityError(L"The path '" + std::wstring(relativePath) + L"' leads outside the folder '" +
                                  directory + L"'");
    }
    return path;
}

std::wstring ResolveRelativePath(std::wstring_view relativePath) {
    std::vector<std::wstring_view> segments;
    while (!relativePath.empty()) {
        const std::size_t end = relativePath.find_first_of(L"\\/");
        const std::wstring_view segment = relativePath.substr(0, end);
        relativePath.remove_prefix(end == std::wstring_view::npos ? relativePath.size() : end + 1);
        if (segment == L"..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != L".") {
            segments.push_back(segment);
        }
    }
    std::wstring resolved;
    for (const std::wstring_view segment : segments) {
        resolved.append(resolved.empty() ? L"" : L"\\").append(segment);
    }
    return resolved;
}

namespace {

constexpr std::size_t kLongestName = 255;

bool IsReservedDeviceName(std::wstring_view segment) {
    // Windows ignores blanks between the device name and an extension ("CON .txt").
    std::wstring_view stemText = segment.substr(0, segment.find(L'.'));
    while (!stemText.empty() && stemText.back() == L' ') {
        stemText.remove_suffix(1);
    }
    const std::wstring stem = Base::Text::ToUpperInvariant(stemText);
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") {
        return true;
    }
    const bool numbered = stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT"));
    return numbered && stem[3] >= L'1' && stem[3] <= L'9';
}

}  // namespace

std::optional<std::wstring> FindNameProblem(std::wstring_view segment) {
    if (segment.empty()) {
        return L"is empty";
    }
    if (segment == L"." || segment == L"..") {
        return L"is a relative folder reference";
    }
    for (const wchar_t character : segment) {
        if (character < 0x20) {
            return L"contains a control character";
        }
        if (std::wstring_view(L"<>:\"/\\|?*").find(character) != std::wstring_view::npos) {
            return L"contains the character '" + std::wstring(1, character) + L"'";
        }
    }
    if (segment.size() > kLongestName) {
        return L"is longer than the 255 characters Windows allows in a name";
    }
    if (segment.back() == L'.' || segment.back() == L' ') {
        return L"ends in a dot or blank, which Windows drops";
    }
    if (IsReservedDeviceName(segment)) {
        return L"is a reserved device name";
    }
    return std::nullopt;
}

}  // namespace Fenwix::Launcher::Folders::PathHelper
