#include "Launcher/Win32/FileSystem.h"

#include <algorithm>
#include <limits>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {
namespace {

DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

UniqueHandle OpenForWriting(const std::wstring& path, DWORD access, DWORD disposition) {
    UniqueHandle file(::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        Base::ThrowLastError(L"Failed to open file '" + path + L"'");
    }
    return file;
}

void WriteAll(HANDLE file, std::string_view bytes, const std::wstring& path) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            Base::ThrowLastError(L"Failed to write file '" + path + L"'");
        }
        bytes.remove_prefix(written);
    }
}

[[noreturn]] void ThrowListingError(DWORD errorCode, const std::wstring& directory) {
    const std::wstring context = L"Failed to list directory '" + directory + L"'";
    try {
        Base::ThrowWin32Error(static_cast<std::int32_t>(errorCode), context);
    } catch (const Base::Win32ContextException& error) {
        if (errorCode == ERROR_ACCESS_DENIED) {
            std::throw_with_nested(Base::AccessDeniedError(L"Access to the path '" + directory + L"' is denied."));
        }
        std::throw_with_nested(Base::IoError(error.Message()));
    }
}

// Every entry of one folder but "." and "..", in the order the system lists them.
template <class Visit>
void VisitEntries(const std::wstring& directory, Visit&& visit) {
    WIN32_FIND_DATAW data{};
    const UniqueFindHandle find(::FindFirstFileExW(JoinPath(directory, L"*").c_str(), FindExInfoBasic, &data,
                                                   FindExSearchNameMatch, nullptr, 0));
    if (!find) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND && DirectoryExists(directory)) {
            return;  // a drive root with nothing on it
        }
        ThrowListingError(error, directory);
    }
    do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") {
            visit(data);
        }
    } while (::FindNextFileW(find.get(), &data));
    if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) {
        ThrowListingError(error, directory);
    }
}

}  // namespace

std::vector<std::wstring> FindFilesRecursively(const std::wstring& directory, std::wstring_view suffix) {
    if (directory.empty()) {
        // Not the current drive's root, which an empty folder would otherwise stand for.
        throw Base::IoError(L"The path is empty.");
    }
    std::vector<std::wstring> files;
    std::vector<std::wstring> pending{directory};
    for (std::size_t next = 0; next < pending.size(); ++next) {
        const std::wstring current = pending[next];
        VisitEntries(current, [&](const WIN32_FIND_DATAW& entry) {
            const std::wstring path = JoinPath(current, entry.cFileName);
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                if (Base::Text::EndsWithIgnoreCase(entry.cFileName, suffix)) {
                    files.push_back(path);
                }
            } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                pending.push_back(path);
            }
        });
    }
    return files;
}

bool IsDirectoryEmpty(const std::wstring& directory) {
    bool empty = true;
    VisitEntries(directory, [&](const WIN32_FIND_DATAW&) { empty = false; });
    return empty;
}

bool FileExists(const std::wstring& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::wstring& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void CreateDirectories(const std::wstring& path) {
    if (path.empty() || DirectoryExists(path)) {
        return;
    }
    const std::wstring parent = GetDirectoryName(path);
    if (!parent.empty() && parent != path) {
        CreateDirectories(parent);
    }
    if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        Base::ThrowLastError(L"Failed to create directory '" + path + L"'");
    }
}

void AppendToFile(const std::wstring& path, std::string_view bytes) {
    const UniqueHandle file = OpenForWriting(path, FILE_APPEND_DATA, OPEN_ALWAYS);
    WriteAll(file.get(), bytes, path);
}

void WriteFile(const std::wstring& path, std::string_view bytes) {
    const UniqueHandle file = OpenForWriting(path, GENERIC_WRITE, CREATE_ALWAYS);
    WriteAll(file.get(), bytes, path);
}

std::string ReadFile(const std::wstring& path) {
    const UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        Base::ThrowLastError(L"Failed to open file '" + path + L"'");
    }
    std::string content;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        content.append(buffer, read);
    }
    return content;
}

void DeleteFileOrThrow(const std::wstring& path) {
    if (!::DeleteFileW(path.c_str())) {
        Base::ThrowLastError(L"Failed to delete file '" + path + L"'");
    }
}

std::vector<FileEntry> ListDirectory(const std::wstring& directory, std::wstring_view pattern) {
    if (!DirectoryExists(directory)) {
        throw Base::IoError(L"Could not find a part of the path '" + directory + L"'.");
    }
    std::vector<FileEntry> entries;
    WIN32_FIND_DATAW data{};
    UniqueFindHandle find(::FindFirstFileExW(JoinPath(directory, pattern).c_str(), FindExInfoBasic, &data,
                                             FindExSearchNameMatch, nullptr, 0));
    if (!find) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
            return entries;
        }
        Base::ThrowLastError(L"Failed to list directory '" + directory + L"'");
    }
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, data.ftLastWriteTime,
                           (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
    } while (::FindNextFileW(find.get(), &data));
    return entries;
}

}  // namespace Fenwix::Launcher::Win32
