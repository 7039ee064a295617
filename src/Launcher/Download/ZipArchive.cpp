#include "Launcher/Download/ZipArchive.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ParallelWork.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/GrowingBuffer.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/Links.h"

namespace Fenwix::Launcher::Download::ZipArchive {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kMaximumCommentSize = 0xFFFF;

constexpr std::uint16_t kZip64ExtraFieldId = 0x0001;
constexpr std::uint16_t kZip64Marker16 = 0xFFFF;
constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;

// Traditional encryption, strong encryption, and a masked (encrypted) central directory.
constexpr std::uint16_t kEncryptionFlags = 0x0001 | 0x0040 | 0x2000;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// Hosts whose tools write names in the local character set, which is UTF-8 on current systems.
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kHostMacOs = 19;

// Each read and write has a fixed cost, so 64 KiB pieces extract markedly slower; pieces of 1 MiB no
// longer stay in the processor's cache between inflating and writing (scripts/bench-zip measures it).
constexpr std::size_t kInputBufferSize = 256 * 1024;
constexpr std::size_t kOutputBufferSize = 256 * 1024;
// What must stay free on the destination's volume, and the most that one archive may write.
constexpr std::uint64_t kFreeSpaceReserve = 256ULL * 1024 * 1024;
constexpr std::uint64_t kMaximumOutputBytes = 16ULL * 1024 * 1024 * 1024;

// Code page 437, the characters of bytes 0x80 to 0xFF.
constexpr std::array<wchar_t, 128> kCodePage437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

using Bytes = std::span<const std::uint8_t>;

[[noreturn]] void ThrowCorrupt(std::wstring_view detail) {
    throw Base::IoError(L"The archive is corrupt: " + std::wstring(detail));
}

[[noreturn]] void ThrowUnsupported(std::wstring_view detail) { throw Base::IoError(std::wstring(detail)); }

using Base::Text::Quoted;

// True when offset + length stays within limit, without overflowing.
bool FitsWithin(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

// Little-endian fields of a record, each read checked against the record's length.
class FieldReader {
public:
    explicit FieldReader(Bytes bytes) : bytes_(bytes) {}

    [[nodiscard]] std::size_t Remaining() const { return bytes_.size(); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Number(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
    std::uint64_t U64() { return Number(8); }
    Bytes Take(std::size_t count) {
        if (count > bytes_.size()) {
            ThrowCorrupt(L"a record is shorter than its fields");
        }
        const Bytes taken = bytes_.first(count);
        bytes_ = bytes_.subspan(count);
        return taken;
    }
    void Skip(std::size_t count) { (void)Take(count); }

private:
    std::uint64_t Number(std::size_t width) {
        const Bytes field = Take(width);
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;) {
            value = (value << 8) | field[i];
        }
        return value;
    }

    Bytes bytes_;
};

std::uint32_t U32At(Bytes bytes, std::size_t offset) { return FieldReader(bytes.subspan(offset, 4)).U32(); }
std::uint16_t U16At(Bytes bytes, std::size_t offset) { return FieldReader(bytes.subspan(offset, 2)).U16(); }

// The archive, opened for reading with reads shared (so that nobody can change it while it is open),
// read at explicit offsets through its file position: under Wine a read at an offset given with the
// call takes a round trip to the server, some 50 microseconds, a move of the position and a read about
// one. So one thread reads through one ArchiveFile, and every other thread through its own, opened
// again from the first one's handle rather than by the path: what was checked is what is read.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::wstring& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {
        if (!handle_) {
            Base::ThrowLastError(L"Failed to open archive '" + path + L"'");
        }
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(handle_.get(), &size)) {
            Base::ThrowLastError(L"Failed to read the size of archive '" + path + L"'");
        }
        size_ = static_cast<std::uint64_t>(size.QuadPart);
    }

    [[nodiscard]] ArchiveFile Reopened() const {
        Win32::UniqueHandle handle(
            ::ReOpenFile(handle_.get(), GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN));
        if (!handle) {
            Base::ThrowLastError(L"Failed to open the archive again");
        }
        return ArchiveFile(std::move(handle), size_);
    }

    [[nodiscard]] std::uint64_t Size() const { return size_; }

    // Fills the whole buffer from the offset on.
    void ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
        if (!FitsWithin(offset, buffer.size(), size_)) {
            ThrowCorrupt(L"a record lies beyond the end of the archive");
        }
        if (offset != position_) {
            LARGE_INTEGER to{};
            to.QuadPart = static_cast<LONGLONG>(offset);
            if (!::SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN)) {
                Base::ThrowLastError(L"Failed to read the archive");
            }
            position_ = offset;
        }
        while (!buffer.empty()) {
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
            DWORD read = 0;
            if (!::ReadFile(handle_.get(), buffer.data(), chunk, &read, nullptr)) {
                Base::ThrowLastError(L"Failed to read the archive");
            }
            if (read == 0) {
                ThrowCorrupt(L"the archive ends early");
            }
            buffer = buffer.subspan(read);
            position_ += read;
        }
    }

private:
    ArchiveFile(Win32::UniqueHandle handle, std::uint64_t size) : handle_(std::move(handle)), size_(size) {}

    Win32::UniqueHandle handle_;
    std::uint64_t size_ = 0;
    mutable std::uint64_t position_ = 0;
};

// Where the central directory lies, and where the records that follow it start.
struct CentralDirectory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entryCount = 0;
};

[[noreturn]] void ThrowSpanned() { ThrowUnsupported(L"Split or spanned archives are not supported"); }

CentralDirectory CheckedDirectory(const CentralDirectory& directory, std::uint64_t followingRecordOffset) {
    if (!FitsWithin(directory.offset, directory.size, followingRecordOffset)) {
        ThrowCorrupt(L"the central directory lies outside the archive");
    }
    if (directory.entryCount > directory.size / kCentralHeaderSize) {
        ThrowCorrupt(L"the central directory is too short for its " + std::to_wstring(directory.entryCount) +
                     L" entries");
    }
    return directory;
}

// Both end records hold, in this order, the disk numbers, the entry counts and the directory's size
// and offset; the ZIP64 record in wider fields.
CentralDirectory ReadEndRecordFields(FieldReader& fields, bool zip64, std::uint64_t recordOffset) {
    const std::uint32_t disk = zip64 ? fields.U32() : fields.U16();
    const std::uint32_t directoryDisk = zip64 ? fields.U32() : fields.U16();
    const std::uint64_t entriesOnDisk = zip64 ? fields.U64() : fields.U16();
    CentralDirectory directory;
    directory.entryCount = zip64 ? fields.U64() : fields.U16();
    directory.size = zip64 ? fields.U64() : fields.U32();
    directory.offset = zip64 ? fields.U64() : fields.U32();
    if (disk != 0 || directoryDisk != 0 || entriesOnDisk != directory.entryCount) {
        ThrowSpanned();
    }
    return CheckedDirectory(directory, recordOffset);
}

// The last end-of-central-directory signature whose record and comment fit in the tail.
std::size_t FindEndRecord(Bytes tail) {
    for (std::size_t position = tail.size() - kEndRecordSize + 1; position-- > 0;) {
        if (U32At(tail, position) == kEndRecordSignature &&
            position + kEndRecordSize + U16At(tail, position + 20) <= tail.size()) {
            return position;
        }
    }
    ThrowCorrupt(L"the end of central directory record was not found");
}

CentralDirectory ReadZip64Directory(const ArchiveFile& archive, std::uint64_t locatorOffset, Bytes locator) {
    FieldReader fields(locator);
    fields.Skip(4);
    const std::uint32_t recordDisk = fields.U32();
    const std::uint64_t recordOffset = fields.U64();
    const std::uint32_t diskCount = fields.U32();
    if (recordDisk != 0 || diskCount > 1) {
        ThrowSpanned();
    }
    if (!FitsWithin(recordOffset, kZip64EndRecordSize, locatorOffset)) {
        ThrowCorrupt(L"the ZIP64 end of central directory record lies outside the archive");
    }
    std::array<std::uint8_t, kZip64EndRecordSize> record{};
    archive.ReadAt(recordOffset, record);
    FieldReader recordFields(record);
    if (recordFields.U32() != kZip64EndRecordSignature) {
        ThrowCorrupt(L"the ZIP64 end of central directory record is missing");
    }
    recordFields.Skip(8 + 2 + 2);  // record size, versions
    return ReadEndRecordFields(recordFields, true, recordOffset);
}

CentralDirectory LocateCentralDirectory(const ArchiveFile& archive) {
    if (archive.Size() < kEndRecordSize) {
        ThrowCorrupt(L"the end of central directory record was not found");
    }
    const std::uint64_t tailSize = std::min<std::uint64_t>(archive.Size(), kEndRecordSize + kMaximumCommentSize);
    const std::uint64_t tailOffset = archive.Size() - tailSize;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tailSize));
    archive.ReadAt(tailOffset, tail);
    const std::size_t position = FindEndRecord(tail);
    const std::uint64_t recordOffset = tailOffset + position;

    if (recordOffset >= kZip64LocatorSize) {
        std::array<std::uint8_t, kZip64LocatorSize> locator{};
        archive.ReadAt(recordOffset - kZip64LocatorSize, locator);
        if (U32At(locator, 0) == kZip64LocatorSignature) {
            return ReadZip64Directory(archive, recordOffset - kZip64LocatorSize, locator);
        }
    }

    FieldReader fields(Bytes(tail).subspan(position + 4, kEndRecordSize - 4));
    return ReadEndRecordFields(fields, false, recordOffset);
}

// Reads the central directory front to back through a bounded buffer.
class DirectoryReader {
public:
    DirectoryReader(const ArchiveFile& archive, const CentralDirectory& directory)
        : archive_(archive),
          position_(directory.offset),
          end_(directory.offset + directory.size),
          buffer_(kInputBufferSize) {}

    // The next count bytes, valid until the next call.
    Bytes Next(std::size_t count) {
        const std::size_t buffered = filled_ - begin_;
        if (count > buffered + (end_ - position_)) {
            ThrowCorrupt(L"the central directory ends inside an entry");
        }
        if (count > buffered) {
            Refill(count);
        }
        const Bytes bytes(buffer_.data() + begin_, count);
        begin_ += count;
        return bytes;
    }

private:
    void Refill(std::size_t count) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(filled_), buffer_.begin());
        filled_ -= begin_;
        begin_ = 0;
        if (buffer_.size() < count) {
            buffer_.resize(count);
        }
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - filled_, end_ - position_));
        archive_.ReadAt(position_, std::span(buffer_.data() + filled_, wanted));
        position_ += wanted;
        filled_ += wanted;
    }

    const ArchiveFile& archive_;
    std::uint64_t position_;
    std::uint64_t end_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t filled_ = 0;
};

struct Entry {
    std::wstring name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint32_t diskStart = 0;
    // The name as stored, which the entry's local header must repeat.
    std::string storedName;

    [[nodiscard]] bool IsDirectory() const { return !name.empty() && (name.back() == L'/' || name.back() == L'\\'); }
};

// The ZIP64 extended information holds, in this order, exactly the values whose header fields are
// set to their maximum.
void ReadZip64Values(Bytes data, Entry& entry) {
    FieldReader values(data);
    auto widen = [&values](auto& field, auto marker, std::size_t width) {
        if (field == marker) {
            if (values.Remaining() < width) {
                ThrowCorrupt(L"the ZIP64 extended information of an entry is too short");
            }
            field = width == 8 ? values.U64() : values.U32();
        }
    };
    widen(entry.uncompressedSize, std::uint64_t{kZip64Marker32}, 8);
    widen(entry.compressedSize, std::uint64_t{kZip64Marker32}, 8);
    widen(entry.localHeaderOffset, std::uint64_t{kZip64Marker32}, 8);
    widen(entry.diskStart, std::uint32_t{kZip64Marker16}, 4);
}

void ApplyExtraFields(Bytes extra, Entry& entry) {
    FieldReader fields(extra);
    while (fields.Remaining() >= 4) {
        const std::uint16_t id = fields.U16();
        const std::uint16_t size = fields.U16();
        if (size > fields.Remaining()) {
            return;  // padding or damage after the last whole field; the sizes are checked later
        }
        const Bytes data = fields.Take(size);
        if (id == kZip64ExtraFieldId) {
            ReadZip64Values(data, entry);
            return;
        }
    }
}

std::wstring DecodeCodePage437(Bytes bytes) {
    std::wstring text;
    text.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) {
        text += byte < 0x80 ? static_cast<wchar_t>(byte) : kCodePage437High[byte - 0x80];
    }
    return text;
}

std::wstring DecodeName(Bytes bytes, std::uint16_t flags, std::uint16_t versionMadeBy) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if ((flags & kUtf8NameFlag) != 0) {
        try {
            return Base::Text::FromUtf8(text);
        } catch (const Base::FormatError&) {
            ThrowCorrupt(L"the name of an entry is not valid UTF-8");
        }
    }
    const auto host = static_cast<std::uint8_t>(versionMadeBy >> 8);
    if (host == kHostUnix || host == kHostMacOs) {
        try {
            return Base::Text::FromUtf8(text);
        } catch (const Base::FormatError&) {
            // not UTF-8 after all: the legacy character set
        }
    }
    return DecodeCodePage437(bytes);
}

Entry ReadEntry(DirectoryReader& reader) {
    FieldReader header(reader.Next(kCentralHeaderSize));
    if (header.U32() != kCentralHeaderSignature) {
        ThrowCorrupt(L"a central directory entry has no valid signature");
    }
    Entry entry;
    const std::uint16_t versionMadeBy = header.U16();
    header.Skip(2);  // version needed
    entry.flags = header.U16();
    entry.method = header.U16();
    entry.dosTime = header.U16();
    entry.dosDate = header.U16();
    entry.crc32 = header.U32();
    entry.compressedSize = header.U32();
    entry.uncompressedSize = header.U32();
    const std::uint16_t nameLength = header.U16();
    const std::uint16_t extraLength = header.U16();
    const std::uint16_t commentLength = header.U16();
    entry.diskStart = header.U16();
    header.Skip(2 + 4);  // internal and external attributes
    entry.localHeaderOffset = header.U32();

    const Bytes variable = reader.Next(std::size_t{nameLength} + extraLength + commentLength);
    ApplyExtraFields(variable.subspan(nameLength, extraLength), entry);
    const Bytes name = variable.first(nameLength);
    entry.storedName.assign(reinterpret_cast<const char*>(name.data()), name.size());
    entry.name = DecodeName(name, entry.flags, versionMadeBy);
    return entry;
}

void ForEachEntry(const ArchiveFile& archive, const CentralDirectory& directory,
                  const std::function<void(const Entry&)>& action) {
    DirectoryReader reader(archive, directory);
    for (std::uint64_t index = 0; index < directory.entryCount; ++index) {
        action(ReadEntry(reader));
    }
}

[[noreturn]] void ThrowOutside(const Entry& entry) {
    throw Base::IoError(L"The archive entry " + Quoted(entry.name) +
                        L" would be extracted outside the destination folder");
}

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// A relative name without a drive, stream, UNC or root prefix and without ".." segments.
bool IsPlainRelativeName(std::wstring_view name) {
    if (name.empty() || IsSeparator(name.front()) || name.find_first_of(std::wstring_view(L":\0", 2)) != name.npos) {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) {
            ++end;
        }
        if (name.substr(start, end - start) == L"..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::wstring GetFullPath(const std::wstring& path) {
    const Win32::BufferRead<std::wstring> full = Win32::ReadGrowingText(
        [&](wchar_t* buffer, DWORD size) { return ::GetFullPathNameW(path.c_str(), size, buffer, nullptr); });
    if (!full.data) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(full.error), L"Failed to resolve the path '" + path + L"'");
    }
    return *full.data;
}

// Paths opened through the "\\?\" form are taken as they are: what was checked is what is created.
std::wstring Verbatim(const std::wstring& fullPath) {
    if (fullPath.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + fullPath.substr(2);
    }
    return L"\\\\?\\" + fullPath;
}

// The destination's full path, ending in one backslash.
std::wstring DestinationRoot(const std::wstring& destinationDirectory) {
    std::wstring root = GetFullPath(destinationDirectory);
    if (root.back() != L'\\') {
        root += L'\\';
    }
    return root;
}

// Windows would store such a segment under another name (trailing dots and blanks dropped) or open a
// device instead of a file; empty and "." segments only shape the path and are left to the resolver.
void CheckNameSegments(const Entry& entry) {
    std::size_t start = 0;
    while (start < entry.name.size()) {
        const std::size_t end = std::min(entry.name.find_first_of(L"/\\", start), entry.name.size());
        const std::wstring_view segment = std::wstring_view(entry.name).substr(start, end - start);
        if (!segment.empty() && segment != L".") {
            if (const auto problem = Folders::PathHelper::FindNameProblem(segment)) {
                throw Base::IoError(L"The archive entry " + Quoted(entry.name) + L" has a name Windows cannot keep: " +
                                    Quoted(segment) + L" " + *problem);
            }
        }
        start = end + 1;
    }
}

// The entry's full path below the root; a directory entry may name the root itself.
std::wstring TargetPath(const std::wstring& root, const Entry& entry) {
    if (entry.name.empty()) {
        ThrowCorrupt(L"an entry has an empty name");
    }
    if (!IsPlainRelativeName(entry.name)) {
        ThrowOutside(entry);
    }
    CheckNameSegments(entry);
    std::wstring relative = entry.name;
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    std::wstring full = GetFullPath(root + relative);
    while (full.size() > 1 && full.back() == L'\\') {
        full.pop_back();
    }
    const std::wstring rootFolder = root.substr(0, root.size() - 1);
    if (entry.IsDirectory() && Base::Text::EqualsIgnoreCase(full, rootFolder)) {
        return rootFolder;
    }
    if (full.size() <= root.size() || !Base::Text::StartsWithIgnoreCase(full, root)) {
        ThrowOutside(entry);
    }
    return full;
}

void CheckFileEntry(const Entry& entry, const CentralDirectory& directory) {
    if ((entry.flags & kEncryptionFlags) != 0) {
        ThrowUnsupported(L"The archive entry " + Quoted(entry.name) + L" is encrypted, which is not supported");
    }
    if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
        ThrowUnsupported(L"The archive entry " + Quoted(entry.name) + L" uses compression method " +
                         std::to_wstring(entry.method) + L", which is not supported");
    }
    if (entry.method == kMethodStored && entry.compressedSize != entry.uncompressedSize) {
        ThrowCorrupt(L"the stored entry " + Quoted(entry.name) + L" has differing compressed and uncompressed sizes");
    }
    if (!FitsWithin(entry.localHeaderOffset, kLocalHeaderSize, directory.offset) ||
        !FitsWithin(entry.localHeaderOffset + kLocalHeaderSize, entry.compressedSize, directory.offset)) {
        ThrowCorrupt(L"the data of " + Quoted(entry.name) + L" lies outside the archive's entries");
    }
}

// Checks one entry and gives its target path; writes nothing.
std::wstring PrepareEntry(const Entry& entry, const CentralDirectory& directory, const std::wstring& root) {
    if (entry.diskStart != 0) {
        ThrowSpanned();
    }
    if (!entry.IsDirectory()) {
        CheckFileEntry(entry, directory);
    }
    return TargetPath(root, entry);
}

// The sizes a local header gives, widened by its ZIP64 extended information.
struct LocalSizes {
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
};

LocalSizes ReadLocalSizes(std::uint32_t compressed, std::uint32_t uncompressed, Bytes extra) {
    Entry sizes;
    sizes.compressedSize = compressed;
    sizes.uncompressedSize = uncompressed;
    ApplyExtraFields(extra, sizes);
    return {sizes.compressedSize, sizes.uncompressedSize};
}

// A reader that trusts the local headers must see the same entry as the central directory: the same
// name, method and sizes. A header followed by a data descriptor may leave either size zero.
void CheckLocalHeaderMatches(const Entry& entry, std::uint16_t flags, std::uint16_t method, LocalSizes sizes,
                             Bytes name) {
    const auto mismatch = [&entry](std::wstring_view field) {
        ThrowCorrupt(L"the local header of " + Quoted(entry.name) + L" differs from its central directory entry in " +
                     std::wstring(field));
    };
    if (std::string_view(reinterpret_cast<const char*>(name.data()), name.size()) != entry.storedName) {
        mismatch(L"its name");
    }
    if (method != entry.method) {
        mismatch(L"its compression method");
    }
    const bool deferred = (flags & kDataDescriptorFlag) != 0;
    const auto agrees = [deferred](std::uint64_t local, std::uint64_t central) {
        return local == central || (deferred && local == 0);
    };
    if (!agrees(sizes.compressed, entry.compressedSize) || !agrees(sizes.uncompressed, entry.uncompressedSize)) {
        mismatch(L"its sizes");
    }
}

// The offset of the entry's data, after a local header that matches the entry; the data must lie
// before the central directory.
std::uint64_t LocateData(const ArchiveFile& archive, const CentralDirectory& directory, const Entry& entry) {
    std::array<std::uint8_t, kLocalHeaderSize> header{};
    archive.ReadAt(entry.localHeaderOffset, header);
    FieldReader fields(header);
    if (fields.U32() != kLocalHeaderSignature) {
        ThrowCorrupt(L"the local header of " + Quoted(entry.name) + L" is missing");
    }
    fields.Skip(2);  // version needed
    const std::uint16_t flags = fields.U16();
    const std::uint16_t method = fields.U16();
    fields.Skip(2 + 2 + 4);  // time, date, CRC-32: the directory's are used
    const std::uint32_t compressed = fields.U32();
    const std::uint32_t uncompressed = fields.U32();
    const std::uint16_t nameLength = fields.U16();
    const std::uint16_t extraLength = fields.U16();
    const std::uint64_t variableOffset = entry.localHeaderOffset + kLocalHeaderSize;
    if (!FitsWithin(variableOffset, std::size_t{nameLength} + extraLength, directory.offset)) {
        ThrowCorrupt(L"the local header of " + Quoted(entry.name) + L" runs into the central directory");
    }
    std::vector<std::uint8_t> variable(std::size_t{nameLength} + extraLength);
    archive.ReadAt(variableOffset, variable);
    const Bytes variableBytes(variable);
    CheckLocalHeaderMatches(entry, flags, method,
                            ReadLocalSizes(compressed, uncompressed, variableBytes.subspan(nameLength)),
                            variableBytes.first(nameLength));
    const std::uint64_t dataOffset = variableOffset + nameLength + extraLength;
    if (!FitsWithin(dataOffset, entry.compressedSize, directory.offset)) {
        ThrowCorrupt(L"the data of " + Quoted(entry.name) + L" runs into the central directory");
    }
    return dataOffset;
}

class Inflater {
public:
    Inflater() {
        if (::inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~Inflater() { ::inflateEnd(&stream_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    z_stream& Restart() {
        ::inflateReset(&stream_);
        return stream_;
    }

private:
    z_stream stream_{};
};

// A file created for one entry; unless kept, it is removed again when the owner goes.
class OutputFile {
public:
    explicit OutputFile(std::wstring path) : path_(std::move(path)) {
        handle_.reset(::CreateFileW(Verbatim(path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!handle_) {
            Base::ThrowLastError(L"Failed to create file '" + path_ + L"'");
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        handle_.reset();
        if (!kept_) {
            ::DeleteFileW(Verbatim(path_).c_str());
        }
    }

    void Write(Bytes bytes) {
        crc32_ = ::crc32(crc32_, bytes.data(), static_cast<uInt>(bytes.size()));
        while (!bytes.empty()) {
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(handle_.get(), bytes.data(), chunk, &written, nullptr)) {
                Base::ThrowLastError(L"Failed to write file '" + path_ + L"'");
            }
            bytes = bytes.subspan(written);
        }
    }

    // The archive's times are local times; an invalid one leaves the current time.
    void SetLastWriteTime(std::uint16_t dosDate, std::uint16_t dosTime) {
        FILETIME local{};
        FILETIME utc{};
        if (::DosDateTimeToFileTime(dosDate, dosTime, &local) && ::LocalFileTimeToFileTime(&local, &utc)) {
            ::SetFileTime(handle_.get(), nullptr, nullptr, &utc);
        }
    }

    // Of every byte written so far.
    [[nodiscard]] std::uint32_t Crc32() const noexcept { return static_cast<std::uint32_t>(crc32_); }

    void Keep() { kept_ = true; }

private:
    std::wstring path_;
    Win32::UniqueHandle handle_;
    uLong crc32_ = ::crc32(0L, Z_NULL, 0);
    bool kept_ = false;
};

// One file entry as the check before writing found it: where its data starts and where it goes.
struct PlannedFile {
    Entry entry;
    std::wstring target;
    std::uint64_t dataOffset = 0;
};

// What an archive writes: its files, and every folder below the root that they or its folder entries
// need, each folder before those inside it.
struct ExtractionPlan {
    std::vector<PlannedFile> files;
    std::vector<std::wstring> folders;
};

// Inflates, checks and writes one entry at a time; each thread at work uses one, with the archive
// opened for it alone. Its memory is the two buffers and zlib's inflate state (about 7 KiB and a
// 32 KiB window), whatever the archive's size.
class EntryWriter {
public:
    explicit EntryWriter(ArchiveFile archive)
        : archive_(std::move(archive)), input_(kInputBufferSize), output_(kOutputBufferSize) {}

    void Write(const PlannedFile& file) {
        const Entry& entry = file.entry;
        OutputFile output(file.target);
        // Some writers store an empty file as deflated without any compressed bytes.
        const bool empty = entry.compressedSize == 0 && entry.uncompressedSize == 0;
        if (entry.method == kMethodStored || empty) {
            CopyStored(entry, file.dataOffset, output);
        } else {
            Inflate(entry, file.dataOffset, output);
        }
        if (output.Crc32() != entry.crc32) {
            ThrowCorrupt(L"the data of " + Quoted(entry.name) + L" does not match its CRC-32");
        }
        output.SetLastWriteTime(entry.dosDate, entry.dosTime);
        output.Keep();
    }

private:
    void CopyStored(const Entry& entry, std::uint64_t offset, OutputFile& file) {
        for (std::uint64_t remaining = entry.compressedSize; remaining > 0;) {
            const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, input_.size()));
            const std::span<std::uint8_t> bytes(input_.data(), chunk);
            archive_.ReadAt(offset, bytes);
            file.Write(bytes);
            offset += chunk;
            remaining -= chunk;
        }
    }

    void Inflate(const Entry& entry, std::uint64_t offset, OutputFile& file) {
        z_stream& stream = inflater_.Restart();
        std::uint64_t unread = entry.compressedSize;
        std::uint64_t written = 0;
        stream.avail_in = 0;
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0 && unread > 0) {
                const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(unread, input_.size()));
                archive_.ReadAt(offset, std::span(input_.data(), chunk));
                offset += chunk;
                unread -= chunk;
                stream.next_in = input_.data();
                stream.avail_in = static_cast<uInt>(chunk);
            }
            stream.next_out = output_.data();
            stream.avail_out = static_cast<uInt>(output_.size());
            status = ::inflate(&stream, Z_NO_FLUSH);
            CheckInflateStatus(entry, stream, status);
            const std::size_t produced = output_.size() - stream.avail_out;
            if (produced > entry.uncompressedSize - written) {
                ThrowCorrupt(L"the data of " + Quoted(entry.name) + L" inflates to more than its declared size");
            }
            file.Write(Bytes(output_.data(), produced));
            written += produced;
        }
        if (written != entry.uncompressedSize) {
            ThrowCorrupt(L"the data of " + Quoted(entry.name) + L" inflates to less than its declared size");
        }
        if (stream.avail_in != 0 || unread != 0) {
            ThrowCorrupt(L"the compressed data of " + Quoted(entry.name) + L" is longer than its deflate stream");
        }
    }

    static void CheckInflateStatus(const Entry& entry, const z_stream& stream, int status) {
        switch (status) {
            case Z_OK:
            case Z_STREAM_END:
                return;
            case Z_BUF_ERROR:  // no progress possible: every compressed byte is used and the stream goes on
                ThrowCorrupt(L"the compressed data of " + Quoted(entry.name) + L" ends early");
            case Z_MEM_ERROR:
                throw std::bad_alloc();
            default:
                ThrowCorrupt(L"the compressed data of " + Quoted(entry.name) + L" is invalid (" +
                             Base::Text::FromUtf8Lenient(stream.msg != nullptr ? stream.msg : "unknown error") + L")");
        }
    }

    ArchiveFile archive_;
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> output_;
    Inflater inflater_;
};

// The writers of the threads at work: a thread takes one for each entry and gives it back after, so
// that there are never more than threads.
class WriterPool {
public:
    explicit WriterPool(const ArchiveFile& archive) : archive_(archive) {}

    std::unique_ptr<EntryWriter> Take() {
        {
            const std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<EntryWriter> writer = std::move(free_.back());
                free_.pop_back();
                return writer;
            }
        }
        return std::make_unique<EntryWriter>(archive_.Reopened());
    }

    void Give(std::unique_ptr<EntryWriter> writer) {
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(writer));
    }

private:
    const ArchiveFile& archive_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<EntryWriter>> free_;
};

// Inflating is bound by the processor and creating many small files mostly waits for the system, so a
// few entries go at once (scripts/bench-zip and scripts/bench-update measure it).
constexpr unsigned kMaxExtractingThreads = 4;

void WriteFiles(const ArchiveFile& archive, const ExtractionPlan& plan, std::vector<char>& written) {
    WriterPool writers(archive);
    Base::ParallelWork::RunAll(plan.files.size(), kMaxExtractingThreads, [&](std::size_t index) {
        FENWIX_SEAM_POINT(BeforeFileSeam)(plan.files[index].target);
        std::unique_ptr<EntryWriter> writer = writers.Take();
        writer->Write(plan.files[index]);
        writers.Give(std::move(writer));
        written[index] = 1;
    });
}

// The root and the planned folders that do not exist yet, each before those inside it.
std::vector<std::wstring> MissingFolders(const ExtractionPlan& plan, const std::wstring& rootFolder) {
    std::vector<std::wstring> missing;
    if (!Win32::DirectoryExists(rootFolder)) {
        missing.push_back(rootFolder);
    }
    for (const std::wstring& folder : plan.folders) {
        if (!Win32::DirectoryExists(Verbatim(folder))) {
            missing.push_back(folder);
        }
    }
    return missing;
}

// A failed extraction leaves nothing of its own: the files it wrote go, then the folders it made,
// deepest first. A folder that something else has put an entry into stays, and so does a link put in
// place of a file, since under Wine deleting a link to a file deletes what it points to. The failure
// that ends the extraction is what the caller hears of; what cannot be taken back stays.
void TakeBack(const ExtractionPlan& plan, const std::vector<char>& written, const std::vector<std::wstring>& made) {
    for (std::size_t index = 0; index < plan.files.size(); ++index) {
        if (written[index] != 0) {
            try {
                Win32::DeleteFileIfPresent(Verbatim(plan.files[index].target));
            } catch (...) {
            }
        }
    }
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        ::RemoveDirectoryW(Verbatim(*folder).c_str());
    }
}

// Every folder is made and held before the first file is written, so that none of them can be turned
// into a link while the files go in; each file is created new, never opened where something already is.
void WriteAll(const ArchiveFile& archive, const ExtractionPlan& plan, const std::wstring& root) {
    const std::wstring rootFolder = root.substr(0, root.size() - 1);
    const std::vector<std::wstring> made = MissingFolders(plan, rootFolder);
    std::vector<char> written(plan.files.size(), 0);
    try {
        Win32::CreateDirectories(rootFolder);
        Win32::HeldFolders held(Verbatim(rootFolder));
        for (const std::wstring& folder : plan.folders) {
            held.Create(Verbatim(folder));
        }
        WriteFiles(archive, plan, written);
    } catch (...) {
        TakeBack(plan, written, made);
        throw;
    }
}

// Where one file entry's local record lies: from its local header to the end of its data.
struct RecordSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::wstring name;
};

// Entries that share bytes let a small archive expand to many times its size; every reader of the
// local records must also see each entry once.
void CheckRecordsApart(std::vector<RecordSpan>& records) {
    std::sort(records.begin(), records.end(),
              [](const RecordSpan& left, const RecordSpan& right) { return left.start < right.start; });
    for (std::size_t index = 1; index < records.size(); ++index) {
        const RecordSpan& previous = records[index - 1];
        const RecordSpan& current = records[index];
        if (current.start == previous.start) {
            ThrowCorrupt(L"the entries " + Quoted(previous.name) + L" and " + Quoted(current.name) +
                         L" point at the same local record");
        }
        if (current.start < previous.end) {
            ThrowCorrupt(L"the local record of " + Quoted(current.name) + L" lies inside the data of " +
                         Quoted(previous.name));
        }
    }
}

std::uint64_t SaturatingAdd(std::uint64_t left, std::uint64_t right) {
    return right > std::numeric_limits<std::uint64_t>::max() - left ? std::numeric_limits<std::uint64_t>::max()
                                                                    : left + right;
}

// The destination may not exist yet: its volume is that of the nearest folder that does.
std::wstring NearestExistingFolder(std::wstring path) {
    while (!Win32::DirectoryExists(path)) {
        std::wstring parent = Win32::GetDirectoryName(path);
        if (parent.empty() || parent == path) {
            break;
        }
        path = std::move(parent);
    }
    return path;
}

std::uint64_t AvailableBytes(const std::wstring& folder) {
    return FENWIX_SEAM_OR(FreeSpaceSeam, Win32::GetAvailableDiskSpace)(folder);
}

// The fixed limit comes first, so that the answer for an oversized archive does not depend on the
// machine.
void CheckRoomFor(std::uint64_t declaredBytes, const std::wstring& root) {
    if (declaredBytes > kMaximumOutputBytes) {
        throw Base::IoError(L"The archive's files take " + std::to_wstring(declaredBytes) +
                            L" bytes, more than the limit of " + std::to_wstring(kMaximumOutputBytes) +
                            L" bytes for one archive");
    }
    const std::uint64_t available = AvailableBytes(NearestExistingFolder(root));
    if (available < kFreeSpaceReserve || declaredBytes > available - kFreeSpaceReserve) {
        throw Base::IoError(L"The archive's files take " + std::to_wstring(declaredBytes) +
                            L" bytes; the destination's volume has " + std::to_wstring(available) +
                            L" bytes free, of which " + std::to_wstring(kFreeSpaceReserve) + L" must stay free");
    }
}

// Adds the folder and each folder above it, up to the root.
void AddFolderAndParents(std::set<std::wstring, Base::Text::LessIgnoreCase>& folders, std::wstring folder,
                         const std::wstring& rootFolder) {
    while (folder.size() > rootFolder.size() && folders.insert(folder).second) {
        folder.resize(folder.rfind(L'\\'));
    }
}

// The files are written at once, so no two entries may name one file and no file may stand where an
// entry needs a folder: which came first could not be told, and such an archive is refused whole.
void PlanFolders(ExtractionPlan& plan, const std::vector<std::wstring>& folderEntries, const std::wstring& root) {
    const std::wstring rootFolder = root.substr(0, root.size() - 1);
    std::set<std::wstring, Base::Text::LessIgnoreCase> folders;
    for (const std::wstring& folder : folderEntries) {
        AddFolderAndParents(folders, folder, rootFolder);
    }
    for (const PlannedFile& file : plan.files) {
        AddFolderAndParents(folders, file.target.substr(0, file.target.rfind(L'\\')), rootFolder);
    }
    std::map<std::wstring, const Entry*, Base::Text::LessIgnoreCase> files;
    for (const PlannedFile& file : plan.files) {
        const auto [earlier, added] = files.emplace(file.target, &file.entry);
        if (!added) {
            throw Base::IoError(L"The archive entries " + Quoted(earlier->second->name) + L" and " +
                                Quoted(file.entry.name) + L" name the same file");
        }
        if (folders.contains(file.target)) {
            throw Base::IoError(L"The archive entry " + Quoted(file.entry.name) +
                                L" names a file where another entry needs a folder");
        }
    }
    plan.folders.assign(folders.begin(), folders.end());
}

// Every entry, its local header, its target and the room the files need are checked before the first
// byte is written; what the checks found is kept, so that each is done once per entry.
ExtractionPlan CheckBeforeWriting(const ArchiveFile& archive, const CentralDirectory& directory,
                                  const std::wstring& root) {
    ExtractionPlan plan;
    std::vector<std::wstring> folderEntries;
    std::vector<RecordSpan> records;
    std::uint64_t declaredBytes = 0;
    ForEachEntry(archive, directory, [&](const Entry& entry) {
        std::wstring target = PrepareEntry(entry, directory, root);
        if (entry.IsDirectory()) {
            folderEntries.push_back(std::move(target));
            return;
        }
        const std::uint64_t dataOffset = LocateData(archive, directory, entry);
        records.push_back({entry.localHeaderOffset, dataOffset + entry.compressedSize, entry.name});
        declaredBytes = SaturatingAdd(declaredBytes, entry.uncompressedSize);
        plan.files.push_back({entry, std::move(target), dataOffset});
    });
    CheckRecordsApart(records);
    PlanFolders(plan, folderEntries, root);
    CheckRoomFor(declaredBytes, root);
    return plan;
}

}  // namespace

void ExtractToDirectory(const std::wstring& archivePath, const std::wstring& destinationDirectory) {
    try {
        const ArchiveFile archive(archivePath);
        const CentralDirectory directory = LocateCentralDirectory(archive);
        const std::wstring root = DestinationRoot(destinationDirectory);
        WriteAll(archive, CheckBeforeWriting(archive, directory, root), root);
    } catch (...) {
        std::throw_with_nested(
            Base::IoError(L"Failed to extract '" + archivePath + L"' to '" + destinationDirectory + L"'"));
    }
}

}  // namespace Fenwix::Launcher::Download::ZipArchive
