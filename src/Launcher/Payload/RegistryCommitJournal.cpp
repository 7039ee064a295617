#include "Launcher/Payload/RegistryCommitJournal.h"
#include "Launcher/Folders/PackageFolders.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <span>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Names.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Payload/RegistryFileParser.h"
#include "Launcher/Processes/DirectoryCleanupHelper.h"
#include "Launcher/Win32/Crypto.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/Links.h"
#include "Launcher/Win32/Registry.h"

namespace Fenwix::Launcher::Payload::RegistryCommitJournal {
namespace {

using Models::InstallationType;
using Models::Registry::RegistryHiveType;
namespace Text = Base::Text;
namespace WinRegistry = Win32::Registry;
namespace Logger = Logging::Logger;

constexpr std::string_view kMagic = "FWXRJ001";
constexpr std::string_view kEndMagic = "FWXRJEND";
constexpr std::wstring_view kFileName = L"Registry.journal";
constexpr std::wstring_view kCommittedSuffix = L";committed";
constexpr std::size_t kMaxJournalBytes = 512 * 1024 * 1024;
constexpr std::size_t kDigestCharacters = 64;

std::wstring NotesKey() { return std::wstring(Base::Names::ProductKey) + L"\\PayloadJournals"; }

std::wstring JournalPath(const std::wstring& packageId, Models::InstallationType installationType) {
    return Win32::JoinPath(Win32::JoinPath(Folders::PackageFolders::PayloadRecordRoot(installationType), packageId),
                           std::wstring(kFileName));
}

std::wstring Sha256Text(std::string_view bytes) {
    Win32::Sha256 hash;
    hash.Update(std::as_bytes(std::span(bytes.data(), bytes.size())));
    std::wstring text;
    for (const auto byte : hash.Finish()) {
        wchar_t pair[3];
        std::swprintf(pair, 3, L"%02X", byte);
        text += pair;
    }
    return text;
}

[[noreturn]] void Refuse(std::wstring_view reason) { throw Base::InvalidOperationError(std::wstring(reason)); }

// A name Windows keeps as it is for a folder or file: no separator, wildcard or control character,
// no trailing dot or blank, not "." or "..".
bool IsPlainName(std::wstring_view name) {
    constexpr std::wstring_view kForbidden = L"<>:\"/\\|?*";
    return !name.empty() && name.size() <= 255 && !name.ends_with(L'.') && !name.ends_with(L' ') &&
           std::none_of(name.begin(), name.end(), [&](wchar_t character) {
               return character < 0x20 || kForbidden.find(character) != std::wstring_view::npos;
           });
}

bool IsKeyPath(const std::wstring& path) {
    if (path.empty() || RegistryFileParser::NormalizeKeyPath(path) != path || path.find(L'\0') != std::wstring::npos) {
        return false;
    }
    std::size_t levels = 1;
    std::size_t segment = 0;
    for (const wchar_t character : path) {
        segment = character == L'\\' ? 0 : segment + 1;
        levels += character == L'\\' ? 1 : 0;
        if (segment > RegistryFileParser::kMaxKeyNameLength) {
            return false;
        }
    }
    return levels <= RegistryFileParser::kMaxKeyLevels;
}

// --- Encoding ---

class Encoder {
public:
    void Byte(std::uint8_t value) { bytes_ += static_cast<char>(value); }
    void Number(std::size_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes_ += static_cast<char>((value >> shift) & 0xFF);
        }
    }
    void Characters(std::wstring_view text) {
        Number(text.size());
        for (const wchar_t character : text) {
            bytes_ += static_cast<char>(character & 0xFF);
            bytes_ += static_cast<char>((character >> 8) & 0xFF);
        }
    }
    void Blob(std::string_view data) {
        Number(data.size());
        bytes_ += data;
    }
    void Texts(const std::vector<std::wstring>& texts) {
        Number(texts.size());
        for (const auto& text : texts) {
            Characters(text);
        }
    }
    void Raw(std::string_view data) { bytes_ += data; }
    [[nodiscard]] std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// What the reader would refuse is refused before anything is written, so that every journal written
// can be read back.
[[noreturn]] void RefuseToWrite(std::wstring_view what) {
    throw Base::InvalidOperationError(L"The registry journal of a package cannot hold " + std::wstring(what));
}

bool IsValueName(const std::wstring& name) {
    return name.size() <= RegistryFileParser::kMaxValueNameLength && name.find(L'\0') == std::wstring::npos;
}

void EncodeUndo(Encoder& out, const RegistryUndoJournal& undo, RegistryHiveType hive) {
    out.Number(undo.Keys.size());
    for (const auto& key : undo.Keys) {
        if (key.Hive != hive || !IsKeyPath(key.Path)) {
            RefuseToWrite(L"the key '" + key.Path +
                          L"': only keys of the installation's hive that the registry can "
                          L"hold");
        }
        out.Characters(key.Path);
    }
    out.Number(undo.CreatedKeys.size());
    for (const std::size_t key : undo.CreatedKeys) {
        out.Number(key);
    }
    out.Number(undo.Values.size());
    for (const auto& value : undo.Values) {
        out.Number(value.Key);
        out.Byte(value.Name ? 1 : 0);
        if (value.Name && !IsValueName(*value.Name)) {
            RefuseToWrite(L"a value name the registry cannot hold");
        }
        if (value.Name) {
            out.Characters(*value.Name);
        }
        out.Byte(value.Prior ? 1 : 0);
        if (value.Prior) {
            out.Number(value.Prior->type);
            out.Blob({reinterpret_cast<const char*>(value.Prior->data.data()), value.Prior->data.size()});
        }
    }
}

std::string Encode(const Contents& contents, const RegistryUndoJournal& undo) {
    if (!IsPlainName(contents.PackageId) || !IsPlainName(contents.Version)) {
        RefuseToWrite(L"the package id '" + contents.PackageId + L"' or the version '" + contents.Version + L"'");
    }
    Encoder out;
    out.Raw(kMagic);
    out.Byte(static_cast<std::uint8_t>(contents.Kind));
    out.Byte(static_cast<std::uint8_t>(contents.Hive));
    out.Characters(contents.PackageId);
    out.Characters(contents.Version);
    out.Texts(contents.FinishedVersions);
    // Only hints for the clean-up: a path no key can have is left out.
    std::vector<std::wstring> cleanupKeys = contents.CleanupKeys;
    std::erase_if(cleanupKeys, [](const std::wstring& path) { return !IsKeyPath(path); });
    out.Texts(cleanupKeys);
    out.Number(contents.SavedRecords.size());
    for (const auto& record : contents.SavedRecords) {
        out.Characters(record.FileName);
        out.Blob(record.Bytes);
    }
    EncodeUndo(out, undo, contents.Hive);
    out.Raw(kEndMagic);
    return out.Take();
}

// --- Decoding, every field checked ---

class Decoder {
public:
    explicit Decoder(std::string_view bytes) : bytes_(bytes) {}

    std::uint8_t Byte() { return static_cast<std::uint8_t>(Take(1)[0]); }
    bool Flag() {
        const std::uint8_t value = Byte();
        if (value > 1) {
            Refuse(L"it holds a flag that is neither 0 nor 1");
        }
        return value == 1;
    }
    std::size_t Number() {
        const std::string_view raw = Take(4);
        std::size_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<std::uint8_t>(raw[i]);
        }
        return value;
    }
    // A count of items of at least the given size each, so that no count asks for more than is left.
    std::size_t Count(std::size_t itemBytes) {
        const std::size_t count = Number();
        if (count > (bytes_.size() - position_) / itemBytes) {
            Refuse(L"it counts more entries than it holds");
        }
        return count;
    }
    std::wstring Characters() {
        const std::size_t length = Count(2);
        const std::string_view raw = Take(length * 2);
        std::wstring text(length, L'\0');
        for (std::size_t i = 0; i < length; ++i) {
            text[i] = static_cast<wchar_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                           (static_cast<std::uint8_t>(raw[2 * i + 1]) << 8));
        }
        return text;
    }
    std::string_view Blob() { return Take(Count(1)); }
    void Expect(std::string_view magic) {
        if (Take(magic.size()) != magic) {
            Refuse(L"it is no registry journal of this launcher");
        }
    }
    void ExpectEnd() const {
        if (position_ != bytes_.size()) {
            Refuse(L"it holds more than its entries");
        }
    }

private:
    std::string_view Take(std::size_t count) {
        if (count > bytes_.size() - position_) {
            Refuse(L"it ends before its last entry");
        }
        const std::string_view piece = bytes_.substr(position_, count);
        position_ += count;
        return piece;
    }

    std::string_view bytes_;
    std::size_t position_ = 0;
};

std::vector<std::wstring> DecodeTexts(Decoder& in, bool (*valid)(const std::wstring&), std::wstring_view what) {
    std::vector<std::wstring> texts(in.Count(4));
    for (auto& text : texts) {
        text = in.Characters();
        if (!valid(text)) {
            Refuse(L"it names " + std::wstring(what) + L" '" + text + L"'");
        }
    }
    return texts;
}

bool IsVersionName(const std::wstring& name) { return IsPlainName(name); }

std::size_t KeyIndex(Decoder& in, const RegistryUndoJournal& undo) {
    const std::size_t index = in.Number();
    if (index >= undo.Keys.size()) {
        Refuse(L"an entry names a key it does not list");
    }
    return index;
}

RegistryUndoJournal::Value DecodeValue(Decoder& in, const RegistryUndoJournal& undo) {
    RegistryUndoJournal::Value value;
    value.Key = KeyIndex(in, undo);
    if (in.Flag()) {
        value.Name = in.Characters();
        if (!IsValueName(*value.Name)) {
            Refuse(L"it names a value the registry cannot hold");
        }
    }
    if (in.Flag()) {
        // The registry keeps a value of any type; the one it had is put back.
        const std::size_t type = in.Number();
        const std::string_view data = in.Blob();
        value.Prior = WinRegistry::RawValue{static_cast<DWORD>(type), std::vector<BYTE>(data.begin(), data.end())};
    }
    return value;
}

RegistryUndoJournal DecodeUndo(Decoder& in, RegistryHiveType hive) {
    RegistryUndoJournal undo;
    for (auto& path : DecodeTexts(in, IsKeyPath, L"the key")) {
        undo.Keys.push_back({hive, std::move(path)});
    }
    undo.CreatedKeys.resize(in.Count(4));
    for (auto& created : undo.CreatedKeys) {
        created = KeyIndex(in, undo);
    }
    undo.Values.resize(in.Count(6));
    for (auto& value : undo.Values) {
        value = DecodeValue(in, undo);
    }
    return undo;
}

void DecodeHeader(Decoder& in, Contents& contents, const std::wstring& packageId, RegistryHiveType hive) {
    in.Expect(kMagic);
    const std::uint8_t kind = in.Byte();
    if (kind > static_cast<std::uint8_t>(Operation::Revert)) {
        Refuse(L"it names an unknown operation");
    }
    contents.Kind = static_cast<Operation>(kind);
    if (in.Byte() != static_cast<std::uint8_t>(hive)) {
        Refuse(L"it names another hive than the installation's");
    }
    contents.Hive = hive;
    contents.PackageId = in.Characters();
    if (!Text::EqualsIgnoreCase(contents.PackageId, packageId)) {
        Refuse(L"it belongs to the package '" + contents.PackageId + L"'");
    }
    contents.Version = in.Characters();
    if (!IsVersionName(contents.Version)) {
        Refuse(L"it names the version '" + contents.Version + L"'");
    }
}

Leftover Decode(std::string_view bytes, const std::wstring& packageId, RegistryHiveType hive) {
    Decoder in(bytes);
    Leftover leftover;
    Contents& contents = leftover.Journal;
    DecodeHeader(in, contents, packageId, hive);
    contents.FinishedVersions = DecodeTexts(in, IsVersionName, L"the version");
    contents.CleanupKeys = DecodeTexts(in, IsKeyPath, L"the key");
    contents.SavedRecords.resize(in.Count(8));
    for (auto& record : contents.SavedRecords) {
        record.FileName = in.Characters();
        if (!IsPlainName(record.FileName) || !Text::EndsWithIgnoreCase(record.FileName, L".applied")) {
            Refuse(L"it names the record '" + record.FileName + L"'");
        }
        record.Bytes = std::string(in.Blob());
    }
    leftover.Undo = DecodeUndo(in, hive);
    in.Expect(kEndMagic);
    in.ExpectEnd();
    return leftover;
}

// --- The note in the registry ---

void WriteNote(const std::wstring& packageId, Models::InstallationType installationType, const std::wstring& note) {
    const auto key = WinRegistry::CreateKey(HiveRoot(HiveOf(installationType)), NotesKey(), KEY_SET_VALUE);
    WinRegistry::WriteString(key.get(), packageId, note);
    Base::ThrowIfFailed(::RegFlushKey(key.get()), L"Failed to flush registry key '" + NotesKey() + L"'");
}

std::optional<std::wstring> ReadNote(const std::wstring& packageId, Models::InstallationType installationType) {
    const auto key = WinRegistry::OpenKey(HiveRoot(HiveOf(installationType)), NotesKey(), KEY_QUERY_VALUE);
    const auto value = key ? WinRegistry::QueryValue(key.get(), packageId) : std::nullopt;
    return value && value->type == REG_SZ ? WinRegistry::ToString(*value) : std::nullopt;
}

void RemoveNote(const std::wstring& packageId, Models::InstallationType installationType) {
    const HKEY root = HiveRoot(HiveOf(installationType));
    WinRegistry::KeyCounts left;
    {
        const auto key = WinRegistry::OpenKey(root, NotesKey(), KEY_SET_VALUE | KEY_QUERY_VALUE);
        if (!key) {
            return;
        }
        WinRegistry::DeleteValue(key.get(), packageId);
        left = WinRegistry::QueryKeyCounts(key.get());
    }
    if (left.values == 0 && left.subKeys == 0) {
        WinRegistry::DeleteEmptySubKey(root, NotesKey());
    }
}

// --- Files ---

void WriteAll(HANDLE file, std::string_view bytes, const std::wstring& path) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            Base::ThrowLastError(L"Failed to write file '" + path + L"'");
        }
        bytes.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file)) {
        Base::ThrowLastError(L"Failed to flush file '" + path + L"'");
    }
}

void WriteFlushed(const std::wstring& path, std::string_view bytes, Models::InstallationType installationType,
                  DWORD disposition) {
    Win32::HeldFolders folders(TrustedRoot(installationType));
    folders.Create(Win32::GetDirectoryName(path));
    const Win32::UniqueHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        Base::ThrowLastError(L"Failed to create file '" + path + L"'");
    }
    WriteAll(file.get(), bytes, path);
}

std::string ReadJournalFile(const std::wstring& path, Models::InstallationType installationType) {
    Win32::RequireNoLinkBelow(TrustedRoot(installationType), path);
    const Win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !::GetFileInformationByHandle(file.get(), &information)) {
        Base::ThrowLastError(L"Failed to open file '" + path + L"'");
    }
    if ((information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        throw Base::SecurityError(L"The registry journal '" + path + L"' is a link or a folder");
    }
    const std::uint64_t size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    if (size > kMaxJournalBytes) {
        Refuse(L"it is larger than any journal this launcher writes");
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    DWORD read = 0;
    if (size > 0 && (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(size), &read, nullptr) || read != size)) {
        Base::ThrowLastError(L"Failed to read file '" + path + L"'");
    }
    return bytes;
}

Leftover ReadChecked(const std::wstring& path, const std::wstring& packageId,
                     Models::InstallationType installationType) {
    const std::string bytes = ReadJournalFile(path, installationType);
    const auto note = ReadNote(packageId, installationType);
    if (!note) {
        Refuse(L"the registry holds no note of it");
    }
    const bool committed = note->ends_with(kCommittedSuffix);
    if (note->size() != kDigestCharacters + (committed ? kCommittedSuffix.size() : 0) ||
        !Text::EqualsIgnoreCase(note->substr(0, kDigestCharacters), Sha256Text(bytes))) {
        Refuse(L"its SHA-256 is not the one the registry holds");
    }
    Leftover leftover = Decode(bytes, packageId, HiveOf(installationType));
    leftover.Committed = committed;
    return leftover;
}

}  // namespace

// Nothing below it is reached through a link.
std::wstring TrustedRoot(Models::InstallationType installationType) {
    return Win32::GetKnownFolderPath(installationType == Models::InstallationType::Virtualized ? FOLDERID_ProgramData
                                                                                               : FOLDERID_LocalAppData);
}

RegistryHiveType HiveOf(Models::InstallationType installationType) noexcept {
    return installationType == Models::InstallationType::Virtualized ? RegistryHiveType::LocalMachine
                                                                     : RegistryHiveType::CurrentUser;
}

void Write(const Contents& contents, const RegistryUndoJournal& undo, Models::InstallationType installationType) {
    const std::string bytes = Encode(contents, undo);
    const std::wstring path = JournalPath(contents.PackageId, installationType);
    try {
        WriteFlushed(path, bytes, installationType, CREATE_NEW);
        WriteNote(contents.PackageId, installationType, Sha256Text(bytes));
    } catch (...) {
        ::DeleteFileW(path.c_str());
        throw;
    }
}

void MarkCommitted(const std::wstring& packageId, Models::InstallationType installationType) {
    const auto note = ReadNote(packageId, installationType);
    if (!note) {
        throw Base::InvalidOperationError(L"The registry holds no note of the journal of '" + packageId + L"'");
    }
    WriteNote(packageId, installationType, *note + std::wstring(kCommittedSuffix));
}

void Remove(const std::wstring& packageId, Models::InstallationType installationType) {
    const std::wstring path = JournalPath(packageId, installationType);
    Win32::RequireNoLinkBelow(TrustedRoot(installationType), path);
    if (Win32::FileExists(path)) {
        Win32::DeleteFileOrThrow(path);
    }
    RemoveNote(packageId, installationType);
    Processes::DirectoryCleanupHelper::CleanupEmptyParentDirectories(path);
}

std::optional<Leftover> ReadLeftover(const std::wstring& packageId, Models::InstallationType installationType) {
    const std::wstring path = JournalPath(packageId, installationType);
    if (!Win32::FileExists(path)) {
        // A note without its journal: the journal was removed, the note not yet.
        RemoveNote(packageId, installationType);
        return std::nullopt;
    }
    try {
        return ReadChecked(path, packageId, installationType);
    } catch (const Base::InvalidOperationError& refusal) {
        Logger::Error(L"Refused the registry journal '" + path + L"': " + refusal.Message());
    }
    Remove(packageId, installationType);
    return std::nullopt;
}

std::vector<std::wstring> PackagesWithJournals(Models::InstallationType installationType) {
    const std::wstring base = Folders::PackageFolders::PayloadRecordRoot(installationType);
    std::vector<std::wstring> packages;
    if (!Win32::DirectoryExists(base)) {
        return packages;
    }
    for (const auto& entry : Win32::ListDirectory(base)) {
        if (entry.isDirectory && Win32::FileExists(JournalPath(entry.name, installationType))) {
            packages.push_back(entry.name);
        }
    }
    return packages;
}

void WriteFileDurably(const std::wstring& path, std::string_view bytes, Models::InstallationType installationType) {
    WriteFlushed(path, bytes, installationType, CREATE_ALWAYS);
}

}  // namespace Fenwix::Launcher::Payload::RegistryCommitJournal
