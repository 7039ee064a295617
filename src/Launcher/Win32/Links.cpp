#include "Launcher/Win32/Links.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ParallelWork.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/GrowingBuffer.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {
namespace {

std::wstring WithoutLongPathPrefix(std::wstring path) {
    constexpr std::wstring_view uncPrefix = L"\\\\?\\UNC\\";
    constexpr std::wstring_view localPrefix = L"\\\\?\\";
    // The UNC form is tested first because it also starts with the local prefix.
    // \\?\UNC\server\share becomes \\server\share, and \\?\C:\app becomes C:\app.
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

// Wine answers ERROR_MORE_DATA for every place whose path is longer than MAX_PATH, however large the
// buffer. The handle's object name holds the same place there, as "\??\" and the DOS path.
std::optional<std::wstring> FinalPathFromObjectName(HANDLE handle) {
    using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    struct ObjectName {
        USHORT Length;
        USHORT MaximumLength;
        const wchar_t* Buffer;
    };
    constexpr int kObjectNameInformation = 1;
    std::vector<std::byte> information(sizeof(ObjectName) + 65536 * sizeof(wchar_t));
    ULONG returned = 0;
    if (query == nullptr || query(handle, kObjectNameInformation, information.data(),
                                  static_cast<ULONG>(information.size()), &returned) != 0) {
        return std::nullopt;
    }
    const auto* name = reinterpret_cast<const ObjectName*>(information.data());
    const std::wstring_view text(name->Buffer, name->Length / sizeof(wchar_t));
    constexpr std::wstring_view dosDevices = L"\\??\\";
    const bool drive = text.size() > 6 && text.starts_with(dosDevices) && text[5] == L':' && text[6] == L'\\';
    if (!drive) {
        return std::nullopt;
    }
    return std::wstring(text.substr(dosDevices.size()));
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
        // Skipping the whole run of separators keeps empty segments out: \\a\b left below the root
        // gives a and b.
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

[[noreturn]] void ThrowLinkOnTheWay(const std::wstring& path, const std::wstring& link) {
    throw Base::SecurityError(L"The path '" + path + L"' leads through '" + link +
                              L"', a link or a place that cannot be checked; nothing is written or deleted "
                              L"through it");
}

// Not shared for deleting: while the handle is open nobody renames or deletes the folder.
UniqueHandle OpenFolderItself(const std::wstring& path) {
    return UniqueHandle(::CreateFileW(ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The basic information only: under Wine the full one also asks for the volume's serial number, which
// costs more than a millisecond.
DWORD AttributesOf(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    return ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic)) ? basic.FileAttributes
                                                                                        : INVALID_FILE_ATTRIBUTES;
}

bool LeadsTo(const std::optional<std::wstring>& final, const std::wstring& expected) {
    return final.has_value() && Base::Text::EqualsIgnoreCase(*final, expected);
}

enum class TargetKind { ThatOneFile, OneOfSeveralNames, Elsewhere };

// What an open target is: the file its path names and nothing else, one name of a file that has others
// (a hard link), or something reached through a link (or a folder, which no copy writes either).
TargetKind KindOf(HANDLE handle, const std::wstring& expected) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        !LeadsTo(GetFinalPath(handle), expected)) {
        return TargetKind::Elsewhere;
    }
    return information.nNumberOfLinks > 1 ? TargetKind::OneOfSeveralNames : TargetKind::ThatOneFile;
}

constexpr DWORD kCopyTargetAccess = GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

void MarkForDeletion(HANDLE handle, const std::wstring& context) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition))) {
        Base::ThrowLastError(context);
    }
}

// The target opened for writing, empty; a link is never opened for it (nor is a missing one's target
// created through it), and a hard link's name is given up for a file of its own.
UniqueHandle OpenCopyTarget(const std::wstring& target, const std::wstring& expected, bool replaceExisting,
                            const std::wstring& context) {
    if (replaceExisting) {
        UniqueHandle existing(::CreateFileW(ExtendedPath(target).c_str(), kCopyTargetAccess, 0, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!existing && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            Base::ThrowLastError(context);
        }
        if (existing) {
            switch (KindOf(existing.get(), expected)) {
                case TargetKind::ThatOneFile:
                    if (!::SetEndOfFile(existing.get())) {
                        Base::ThrowLastError(context);
                    }
                    return existing;
                case TargetKind::OneOfSeveralNames:
                    MarkForDeletion(existing.get(), context);
                    existing.reset();
                    break;
                case TargetKind::Elsewhere:
                    ThrowLinkOnTheWay(target, target);
            }
        }
    }
    UniqueHandle created(::CreateFileW(ExtendedPath(target).c_str(), kCopyTargetAccess, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!created) {
        const DWORD error = ::GetLastError();
        // Say so when what stands in the way is a link.
        if (error == ERROR_FILE_EXISTS && !LeadsTo(GetFinalPath(target), expected)) {
            ThrowLinkOnTheWay(target, target);
        }
        Base::ThrowWin32Error(static_cast<std::int32_t>(error), context);
    }
    if (KindOf(created.get(), expected) != TargetKind::ThatOneFile) {
        MarkForDeletion(created.get(), context);
        ThrowLinkOnTheWay(target, target);
    }
    return created;
}

// The source's times and attributes, as a system copy keeps them.
void CopyTimesAndAttributes(HANDLE from, HANDLE to, const std::wstring& context) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(from, FileBasicInfo, &basic, sizeof(basic))) {
        Base::ThrowLastError(context);
    }
    basic.FileAttributes &=
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    if (basic.FileAttributes == 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (!::SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof(basic))) {
        Base::ThrowLastError(context);
    }
}

void CopyContent(HANDLE from, HANDLE to, const std::wstring& context) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            Base::ThrowLastError(context);
        }
        if (read == 0) {
            CopyTimesAndAttributes(from, to, context);
            return;
        }
        for (DWORD done = 0; done < read;) {
            DWORD written = 0;
            if (!::WriteFile(to, buffer.data() + done, read - done, &written, nullptr)) {
                Base::ThrowLastError(context);
            }
            done += written;
        }
    }
}

}  // namespace

std::optional<std::wstring> GetFinalPath(HANDLE handle) {
    BufferRead<std::wstring> path = ReadGrowingText([&](wchar_t* buffer, DWORD size) {
        return ::GetFinalPathNameByHandleW(handle, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    if (!path.data) {
        return path.error == ERROR_MORE_DATA ? FinalPathFromObjectName(handle) : std::nullopt;
    }
    return WithoutLongPathPrefix(std::move(*path.data));
}

std::optional<std::wstring> GetFinalPath(const std::wstring& path) {
    // Reading attributes needs no share access, so a file held open exclusively still answers.
    const UniqueHandle handle(::CreateFileW(ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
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
        const DWORD attributes = ::GetFileAttributesW(ExtendedPath(current).c_str());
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
        ThrowLinkOnTheWay(path, *link);
    }
}

HeldFolders::HeldFolders(const std::wstring& root) : root_(WithoutTrailingSeparators(root)) {
    CreateDirectories(root_);
    // Resolved once, after the folder exists, and used as the parent path for every first segment.
    std::optional<std::wstring> final = GetFinalPath(root_);
    if (!final) {
        ThrowLinkOnTheWay(root_, root_);
    }
    rootFinalPath_ = std::move(*final);
}

void HeldFolders::Create(const std::wstring& folder) { static_cast<void>(Hold(folder)); }

const std::wstring& HeldFolders::Hold(const std::wstring& folder) {
    const std::wstring target = WithoutTrailingSeparators(folder);
    std::wstring current = root_;
    const std::wstring* parentFinal = &rootFinalPath_;
    for (const std::wstring& segment : SegmentsBelow(root_, target)) {
        current = JoinPath(current, segment);
        const auto held = held_.find(current);
        parentFinal = held != held_.end() ? &held->second.FinalPath : &HoldChild(target, current, *parentFinal);
    }
    return *parentFinal;
}

void HeldFolders::CopyInto(const std::wstring& source, const std::wstring& target, bool replaceExisting) {
    const std::wstring context = L"Failed to copy '" + source + L"' to '" + target + L"'";
    const std::wstring expected = JoinPath(Hold(GetDirectoryName(target)), GetFileName(target));
    const UniqueHandle from(::CreateFileW(ExtendedPath(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from) {
        Base::ThrowLastError(context);
    }
    const UniqueHandle to = OpenCopyTarget(target, expected, replaceExisting, context);
    CopyContent(from.get(), to.get(), context);
}

// The parent is held, so the name cannot lead anywhere but into it; what the name stands for there
// is checked by the handle, after which it cannot change either.
const HeldFolders::Held* HeldFolders::TryHold(const std::wstring& path, const std::wstring& parentFinalPath,
                                              bool* isFile) {
    if (const auto held = held_.find(path); held != held_.end()) {
        return &held->second;
    }
    UniqueHandle handle = OpenFolderItself(path);
    if (!handle) {
        return nullptr;
    }
    const DWORD attributes = AttributesOf(handle.get());
    std::optional<std::wstring> final = GetFinalPath(handle.get());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !final ||
        !Base::Text::EqualsIgnoreCase(*final, JoinPath(parentFinalPath, GetFileName(path)))) {
        return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (isFile != nullptr) {
            *isFile = true;
        }
        return nullptr;
    }
    return &held_.emplace(path, Held{std::move(handle), std::move(*final)}).first->second;
}

const std::wstring& HeldFolders::HoldChild(const std::wstring& target, const std::wstring& path,
                                           const std::wstring& parentFinalPath) {
    if (!::CreateDirectoryW(ExtendedPath(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        Base::ThrowLastError(L"Failed to create directory '" + path + L"'");
    }
    bool isFile = false;
    if (const Held* held = TryHold(path, parentFinalPath, &isFile)) {
        return held->FinalPath;
    }
    if (isFile) {
        throw Base::IoError(L"'" + path + L"' is a file where a folder is needed");
    }
    ThrowLinkOnTheWay(target, path);
}

namespace {

// A file found below a held folder, and where it must lie.
struct ListedFile {
    std::wstring Path;
    std::wstring ExpectedFinalPath;
};

// Calls visit with each entry's name and attributes, "." and ".." left out.
template <class Visit>
void ForEachListed(const std::wstring& folder, Visit&& visit) {
    WIN32_FIND_DATAW entry{};
    const UniqueFindHandle find(::FindFirstFileExW(JoinPath(folder, L"*").c_str(), FindExInfoBasic, &entry,
                                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        Base::ThrowLastError(L"Failed to list '" + folder + L"'");
    }
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") {
            visit(std::wstring(name), entry.dwFileAttributes);
        }
    } while (::FindNextFileW(find.get(), &entry));
    if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(error), L"Failed to list '" + folder + L"'");
    }
}

// Opening a file costs the system far more than the check does, so a few are opened at once.
constexpr unsigned kMaxCheckingThreads = 4;

std::optional<std::wstring> FindFileLink(const std::vector<ListedFile>& files) {
    std::vector<char> isLink(files.size(), 0);
    Base::ParallelWork::RunAll(files.size(), kMaxCheckingThreads, [&](std::size_t index) {
        const std::optional<std::wstring> final = GetFinalPath(files[index].Path);
        isLink[index] = !final || !Base::Text::EqualsIgnoreCase(*final, files[index].ExpectedFinalPath);
    });
    const auto found = std::find(isLink.begin(), isLink.end(), 1);
    return found == isLink.end() ? std::nullopt : std::optional(files[found - isLink.begin()].Path);
}

}  // namespace

std::optional<std::wstring> HeldFolders::FindLinkInside(
    const std::wstring& folder, const std::function<bool(const std::wstring& file)>& checkedElsewhere) {
    std::vector<std::pair<std::wstring, const std::wstring*>> pending;
    std::wstring current = root_;
    const std::wstring* parentFinal = &rootFinalPath_;
    for (const std::wstring& segment : SegmentsBelow(root_, WithoutTrailingSeparators(folder))) {
        current = JoinPath(current, segment);
        const Held* held = TryHold(current, *parentFinal);
        if (held == nullptr) {
            return current;
        }
        parentFinal = &held->FinalPath;
    }
    // The folders one by one, each held before it is listed; then every file found, a few at once.
    std::vector<ListedFile> files;
    pending.emplace_back(current, parentFinal);
    while (!pending.empty()) {
        const auto [path, final] = std::move(pending.back());
        pending.pop_back();
        std::optional<std::wstring> link;
        ForEachListed(path, [&](const std::wstring& name, DWORD attributes) {
            const std::wstring child = JoinPath(path, name);
            if (link || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                link = link ? link : child;
            } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                if (!checkedElsewhere || !checkedElsewhere(child)) {
                    files.push_back({child, JoinPath(*final, name)});
                }
            } else if (const Held* held = TryHold(child, *final)) {
                pending.emplace_back(child, &held->FinalPath);
            } else {
                link = child;
            }
        });
        if (link) {
            return link;
        }
    }
    return FindFileLink(files);
}

}  // namespace Fenwix::Launcher::Win32
