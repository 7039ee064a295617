#include "Launcher/Win32/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {
namespace {

DWORD NotRefused(const std::wstring&) { return ERROR_SUCCESS; }

DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW(ExtendedPath(path).c_str()); }

UniqueHandle OpenForWriting(const std::wstring& path, DWORD access, DWORD disposition) {
    UniqueHandle file(::CreateFileW(ExtendedPath(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        Base::ThrowLastError(L"Failed to open file '" + path + L"'");
    }
    return file;
}

void WriteAll(HANDLE file, std::string_view bytes, const std::wstring& path) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so a call is given at most 1 GiB; 2.5 GiB needs at
        // least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            Base::ThrowLastError(L"Failed to write file '" + path + L"'");
        }
        // Moving on by what was really written lets a partial write continue at the right byte.
        bytes.remove_prefix(written);
    }
}

// Adds to files the paths below root, relative to it. Sub-folders wait until the folder's own
// files are in, so a root with "a.txt" and "sub\b.txt" gives those two in that order.
void CollectFiles(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& files) {
    const std::wstring directory = relative.empty() ? root : JoinPath(root, relative);
    std::vector<std::wstring> subdirectories;
    for (const FileEntry& entry : ListDirectory(directory, L"*")) {
        // JoinPath with an empty left side would put a backslash before the name, giving "\a.txt"
        // for a file directly in root.
        const std::wstring path = relative.empty() ? entry.name : JoinPath(relative, entry.name);
        (entry.isDirectory ? subdirectories : files).push_back(path);
    }
    for (const std::wstring& subdirectory : subdirectories) {
        CollectFiles(root, subdirectory, files);
    }
}

}  // namespace

bool FileExists(const std::wstring& path) {
    const DWORD attributes = Attributes(path);
    // A missing path and one whose attributes cannot be read look the same here: both give false.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::wstring& path) {
    const DWORD attributes = Attributes(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass for a folder.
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
    if (!::CreateDirectoryW(ExtendedPath(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        Base::ThrowLastError(L"Failed to create directory '" + path + L"'");
    }
}

void AppendToFile(const std::wstring& path, std::string_view bytes) {
    // With append access alone, the system puts each write at the current end of the file, so no
    // seek is needed.
    const UniqueHandle file = OpenForWriting(path, FILE_APPEND_DATA, OPEN_ALWAYS);
    WriteAll(file.get(), bytes, path);
}

void WriteFile(const std::wstring& path, std::string_view bytes) {
    // CREATE_ALWAYS empties an existing file at the open, before the first byte is written.
    const UniqueHandle file = OpenForWriting(path, GENERIC_WRITE, CREATE_ALWAYS);
    WriteAll(file.get(), bytes, path);
}

std::string ReadFile(const std::wstring& path) {
    const UniqueHandle file(::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        Base::ThrowLastError(L"Failed to open file '" + path + L"'");
    }
    std::string content;
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            Base::ThrowLastError(L"Failed to read file '" + path + L"'");
        }
        if (read == 0) {
            return content;
        }
        content.append(buffer.data(), read);
    }
}

void DeleteFileOrThrow(const std::wstring& path) {
    if (!::DeleteFileW(ExtendedPath(path).c_str())) {
        Base::ThrowLastError(L"Failed to delete file '" + path + L"'");
    }
}

std::uint64_t GetAvailableDiskSpace(const std::wstring& directory) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr)) {
        Base::ThrowLastError(L"Failed to read the free space of the volume of '" + directory + L"'");
    }
    return available.QuadPart;
}

void CopyFileOrThrow(const std::wstring& source, const std::wstring& target, bool replaceExisting) {
    if (!::CopyFileW(ExtendedPath(source).c_str(), ExtendedPath(target).c_str(), replaceExisting ? FALSE : TRUE)) {
        Base::ThrowLastError(L"Failed to copy '" + source + L"' to '" + target + L"'");
    }
}

void MoveFileOrThrow(const std::wstring& source, const std::wstring& target, bool replaceExisting) {
    const DWORD flags = MOVEFILE_COPY_ALLOWED | (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(ExtendedPath(source).c_str(), ExtendedPath(target).c_str(), flags)) {
        Base::ThrowLastError(L"Failed to move '" + source + L"' to '" + target + L"'");
    }
}

void MoveDirectoryOrThrow(const std::wstring& source, const std::wstring& target) {
    if (!::MoveFileExW(ExtendedPath(source).c_str(), ExtendedPath(target).c_str(), 0)) {
        Base::ThrowLastError(L"Failed to move '" + source + L"' to '" + target + L"'");
    }
}

DWORD TryOpenExclusively(const std::wstring& path) {
    DWORD error = ERROR_SUCCESS;
    const UniqueHandle file = OpenExclusively(path, error);
    return error;
}

UniqueHandle OpenExclusively(const std::wstring& path, DWORD& error) {
    if ((error = FENWIX_SEAM_OR(ExclusiveOpenSeam, NotRefused)(path)) != ERROR_SUCCESS) {
        return {};
    }
    UniqueHandle file(::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    error = file ? ERROR_SUCCESS : ::GetLastError();
    return file;
}

std::optional<FileIdentity> GetFileIdentity(const std::wstring& path) {
    // Reading attributes needs no share access, so a file held open exclusively still answers.
    const UniqueHandle file(::CreateFileW(ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file ? GetFileIdentity(file.get()) : std::nullopt;
}

DWORD NameCount(HANDLE file) {
    FILE_STANDARD_INFO information{};
    if (!::GetFileInformationByHandleEx(file, FileStandardInfo, &information, sizeof(information))) {
        return 1;
    }
    return information.NumberOfLinks;
}

std::optional<FileIdentity> GetFileIdentity(HANDLE file) {
    // The file id information, unlike the whole file information, is cheap under Wine too.
    FILE_ID_INFO information{};
    if (!::GetFileInformationByHandleEx(file, FileIdInfo, &information, sizeof(information))) {
        return std::nullopt;
    }
    FileIdentity identity{information.VolumeSerialNumber, {}};
    std::memcpy(identity.Id.data(), information.FileId.Identifier, identity.Id.size());
    return identity;
}

std::vector<FileEntry> ListDirectory(const std::wstring& directory, std::wstring_view pattern) {
    if (!DirectoryExists(directory)) {
        throw Base::IoError(L"Could not find a part of the path '" + directory + L"'.");
    }
    std::vector<FileEntry> entries;
    WIN32_FIND_DATAW data{};
    UniqueFindHandle find(::FindFirstFileExW(ExtendedPath(JoinPath(directory, pattern)).c_str(), FindExInfoBasic, &data,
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

std::vector<std::wstring> ListFilesBelow(const std::wstring& directory) {
    std::vector<std::wstring> files;
    CollectFiles(directory, std::wstring(), files);
    return files;
}

}  // namespace Fenwix::Launcher::Win32
