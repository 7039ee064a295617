#include "Launcher/Win32/Environment.h"

#include <shellapi.h>

#include "Launcher/Win32/GrowingBuffer.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {
namespace {

// A colon separates too, so "C:a.txt" has the file name "a.txt".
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
    std::wstring folder = ReadGrowingText([](wchar_t* buffer, DWORD size) {
                              return ::GetTempPathW(size, buffer);
                          }).data.value_or(std::wstring());
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    return folder;
}

std::wstring GetExecutablePath() {
    return ReadGrowingText([](wchar_t* buffer, DWORD size) { return ::GetModuleFileNameW(nullptr, buffer, size); })
        .data.value_or(std::wstring());
}

std::vector<std::wstring> GetCommandLineArguments() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr) {
        return {};
    }
    // The array and its strings are one block, freed after the vector has copied them.
    UniqueLocalMemory owner(arguments);
    return std::vector<std::wstring>(arguments, arguments + count);
}

std::wstring ExtendedPath(const std::wstring& path) {
    // CreateDirectoryW refuses 248 characters and more, the other calls MAX_PATH.
    constexpr std::size_t kLongestPlainPath = MAX_PATH - 12;
    if (path.size() < kLongestPlainPath || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
        return path;
    }
    const std::optional<std::wstring> resolved = ReadGrowingText([&](wchar_t* buffer, DWORD size) {
                                                     return ::GetFullPathNameW(path.c_str(), size, buffer, nullptr);
                                                 }).data;
    if (!resolved) {
        return path;
    }
    const std::wstring& full = *resolved;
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
    // For "C:\a.txt" the cut leaves "C:", which would mean the drive's current folder.
    if (directory.size() == 2 && directory[1] == L':') {
        directory += L'\\';
    }
    return directory;
}

}  // namespace Fenwix::Launcher::Win32
