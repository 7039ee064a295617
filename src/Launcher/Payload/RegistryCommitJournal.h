#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Models/InstallationType.h"
#include "Launcher/Models/Registry/RegistryHiveType.h"
#include "Launcher/Payload/RegistryUndoJournal.h"

// The durable journal of one apply or revert of a package's payload where the registry has no
// transactions: "Registry.journal" in the package's folder of undo records, written and flushed before
// the first registry write and removed once the commit is done. A process ended in the middle leaves
// it, and the next apply or revert of the package (or the uninstaller) rolls the commit back, or
// finishes it when the journal says it was committed.
//
// The folder is one users can write, so a journal is read back with distrust: it is used only when
// the registry holds its SHA-256 under the launcher's key of the installation's hive (which only
// administrators can write for a machine's journal), it is reached through no link, it names the
// package whose folder holds it, and every entry is checked (hive, key paths and names the registry
// can hold, versions and record names that are plain folder and file names, counts and lengths that
// fit the file). Anything else is refused, logged and removed, never acted on. What the reader
// would refuse is refused before a journal is written, so every journal written reads back.
namespace Fenwix::Launcher::Payload::RegistryCommitJournal {

enum class Operation : std::uint8_t { Apply = 0, Revert = 1 };

struct SavedRecord {
    std::wstring FileName;
    std::string Bytes;
};

struct Contents {
    std::wstring PackageId;
    // The version applied or reverted.
    std::wstring Version;
    Operation Kind = Operation::Apply;
    // The hive of the installation type; every key below lies in it.
    Models::Registry::RegistryHiveType Hive = Models::Registry::RegistryHiveType::CurrentUser;
    // The versions whose record folders go once the commit is done.
    std::vector<std::wstring> FinishedVersions;
    // The key paths whose keys left empty go once the commit is done.
    std::vector<std::wstring> CleanupKeys;
    // For an apply: the records the version held before, which a roll-back puts back (none: its
    // records folder goes).
    std::vector<SavedRecord> SavedRecords;
};

struct Leftover {
    Contents Journal;
    RegistryUndoJournal Undo;
    // The registry writes were all made; what is left is the clean-up.
    bool Committed = false;
};

[[nodiscard]] Models::Registry::RegistryHiveType HiveOf(Models::InstallationType installationType) noexcept;

// Writes and flushes the journal, then records its SHA-256 in the registry. Raises when either
// fails; a journal written in part is removed again.
void Write(const Contents& contents, const RegistryUndoJournal& undo, Models::InstallationType installationType);
// Notes in the registry that every write of the commit was made.
void MarkCommitted(const std::wstring& packageId, Models::InstallationType installationType);
// Removes the journal, its registry note and the package's folder when that is left empty.
void Remove(const std::wstring& packageId, Models::InstallationType installationType);

// The journal an ended process left for the package; none when there is none, or when it was
// refused (then logged as an error and removed).
[[nodiscard]] std::optional<Leftover> ReadLeftover(const std::wstring& packageId,
                                                   Models::InstallationType installationType);
// The folder names of the packages that have a journal.
[[nodiscard]] std::vector<std::wstring> PackagesWithJournals(Models::InstallationType installationType);

// The known folder that holds the records folder of the installation type.
[[nodiscard]] std::wstring TrustedRoot(Models::InstallationType installationType);

// Writes a file below the records folder of the installation type and flushes it to the disk,
// creating the folders on the way; nothing is written through a link.
void WriteFileDurably(const std::wstring& path, std::string_view bytes, Models::InstallationType installationType);

}  // namespace Fenwix::Launcher::Payload::RegistryCommitJournal
