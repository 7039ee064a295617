#include "Launcher/Win32/Environment.h"

#include <shellapi.h>

#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {
namespace {

void FreeTaskMemory(wchar_t* memory) noexcept { ::CoTaskMemFree(memory); }
using UniqueTaskString = UniqueResource<PointerTraits<wchar_t*, &FreeTaskMemory>>;

std::size_t FileNameStart(std::wstring_view path) {
    const std::size_t separator = path.find_last_of(L"\\/:");
    return separator == std::wstring_view::npos ? 0 : separator + 1;
}

}  // namespace

std::wstring GetKnownFolderPath(REFKNOWNFOLDERID folder) {
    UniqueTaskString path;
    if (FAILED(::SHGetKnownFolderPath(folder, KF_FLAG_DONT_VERIFY, nullptr, path.put()))) {
        return {};
    }
    return path.get();
}

std::wstring GetTempDirectory() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) {
                buffer.pop_back();
            }
            return buffer;
        }
        buffer.assign(length + 1, L'\0');
    }
    return {};
}

std::wstring GetExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() <= 32768) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.assign(buffer.size() * 2, L'\0');
    }
    return {};
}

std::vector<std::wstring> GetCommandLineArguments() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr) {
        return {};
    }
    UniqueLocalMemory owner(arguments);
    return std::vector<std::wstring>(arguments, arguments + count);
}

std::wstring ExtendedPath(const std::wstring& path) {
    // CreateDirectoryW refuses 248 characters and more, the other calls MAX_PATH.
    constexpr std::size_t kLongestPlainPath = MAX_PATH - 12;
    if (path.size() < kLongestPlainPath || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
        return path;
    }
    std::wstring full(path.size() + MAX_PATH, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        return path;
    }
    full.resize(length);
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return full.size() > 2 && full[1] == L':' ? L"\\\\?\\" + full : path;
}

std::wstring JoinPath(std::wstring left, std::wstring_view right) {
    while (!left.empty() && (left.back() == L'\\' || left.back() == L'/')) {
        left.pop_back();
    }
    std::size_t start = 0;
    while (start < right.size() && (right[start] == L'\\' || right[start] == L'/')) {
        ++start;
    }
    left += L'\\';
    left.append(right.substr(start));
    return left;
}

std::wstring GetFileName(std::wstring_view path) { return std::wstring(path.substr(FileNameStart(path))); }

std::wstring GetFileNameWithoutExtension(std::wstring_view path) {
    std::wstring name = GetFileName(path);
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) {
        name.resize(dot);
    }
    return name;
}

std::wstring GetDirectoryName(std::wstring_view path) {
    const std::size_t start = FileNameStart(path);
    if (start == 0) {
        return {};
    }
    std::wstring directory(path.substr(0, start - 1));
    if (directory.size() == 2 && directory[1] == L':') {
        directory += L'\\';
    }
    return directory;
}

}  // namespace Fenwix::Launcher::Win32
