#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Folders/PackageFolders.h"

#include <algorithm>
#include <array>
#include <exception>
#include <set>
#include <utility>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Names.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Logging/OperationLog.h"
#include "Launcher/Payload/RegistryCommitJournal.h"
#include "Launcher/Payload/RegistryFileParser.h"
#include "Launcher/Payload/RegistryTransactionManager.h"
#include "Launcher/Processes/DirectoryCleanupHelper.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Links.h"
#include "Launcher/Win32/Registry.h"
#include "Launcher/Win32/TextFile.h"

namespace Fenwix::Launcher::Payload::RegistryFileManager {
namespace {

using Models::InstallationType;
using Models::PackageFile;
using Models::PackageManifest;
using Models::Registry::RegistryHiveType;
using Models::Registry::RegistryKeyOperationType;
namespace Text = Base::Text;
namespace Logger = Logging::Logger;
namespace Journal = RegistryCommitJournal;

constexpr std::wstring_view kRecordSuffix = L".applied";
constexpr std::wstring_view kCurrentUserSuffix = L".hkcu.reg";
constexpr std::wstring_view kLocalMachineSuffix = L".hklm.reg";

const std::array<std::wstring_view, 5> kProtectedKeyPaths = {L"SOFTWARE", L"SOFTWARE\\Classes", L"SOFTWARE\\Microsoft",
                                                             L"SOFTWARE\\Policies", Base::Names::VendorKey};

const std::wstring& Required(const std::optional<std::wstring>& text, std::wstring_view what) {
    if (!text) {
        throw Base::ArgumentError(std::wstring(what) + L" is missing");
    }
    return *text;
}

// A payload file inside its folder; a name that leads out of it is refused, whatever let it through.
std::wstring PayloadPath(const std::optional<std::wstring>& folder, const PackageFile& file) {
    const std::wstring& directory = Required(folder, L"The folder of the registry files");
    const std::wstring path = Win32::JoinPath(directory, Required(file.Name, L"The name of a registry file"));
    if (!Folders::PathHelper::IsPathUnderDirectory(path, directory)) {
        throw Base::SecurityError(L"The registry file '" + *file.Name + L"' lies outside its package folder");
    }
    return path;
}

std::vector<std::wstring> ListRecords(const std::wstring& directory) {
    std::vector<std::wstring> records;
    if (!Win32::DirectoryExists(directory)) {
        return records;
    }
    for (const auto& entry : Win32::ListDirectory(directory, L"*.applied")) {
        if (!entry.isDirectory && Text::EndsWithIgnoreCase(entry.name, kRecordSuffix)) {
            records.push_back(Win32::JoinPath(directory, entry.name));
        }
    }
    return records;
}

std::vector<std::wstring> FindAppliedRegistryFiles(const std::wstring& packageId, const std::wstring& version,
                                                   Models::InstallationType installationType) {
    return ListRecords(Folders::PackageFolders::PayloadRecordDirectory(packageId, version, installationType));
}

// The records of every version of the package but the excluded ones.
std::vector<std::wstring> FindAppliedRegistryFiles(const std::wstring& packageId,
                                                   Models::InstallationType installationType,
                                                   const std::vector<std::wstring>& excludedVersions) {
    const std::wstring packageFolder =
        Win32::JoinPath(Folders::PackageFolders::PayloadRecordRoot(installationType), packageId);
    std::vector<std::wstring> records;
    if (!Win32::DirectoryExists(packageFolder)) {
        return records;
    }
    for (const auto& entry : Win32::ListDirectory(packageFolder)) {
        const bool excluded = std::any_of(excludedVersions.begin(), excludedVersions.end(), [&](const auto& version) {
            return Text::EqualsIgnoreCase(entry.name, version);
        });
        if (entry.isDirectory && !excluded) {
            const auto found = ListRecords(Win32::JoinPath(Win32::JoinPath(packageFolder, entry.name), L"Registry"));
            records.insert(records.end(), found.begin(), found.end());
        }
    }
    return records;
}

void AddDirectory(UninstallRegistryResult& result, const std::wstring& directory) {
    if (std::find(result.Directories.begin(), result.Directories.end(), directory) == result.Directories.end()) {
        result.Directories.push_back(directory);
    }
}

// Deletes the values one record set. The key of a section is opened once, for its first value; an
// error opening it is reported for each of its values, as opening it again would report it.
std::size_t UndoSection(RegistryTransactionManager& manager, RegistryHiveType hive,
                        const Models::Registry::RegistryKeyOperation& section) {
    std::optional<RegistryTransactionManager::KeyHandle> key;
    std::exception_ptr openError;
    std::size_t deleted = 0;
    for (const auto& value : *section.Values) {
        if (value.OperationType != RegistryKeyOperationType::CreateOrOpen) {
            continue;
        }
        try {
            if (!key && !openError) {
                try {
                    key = manager.OpenOrCreateKeyTransacted(hive, section.KeyPath);
                } catch (...) {
                    openError = std::current_exception();
                }
            }
            if (openError) {
                std::rethrow_exception(openError);
            }
            manager.DeleteValueTransacted(*key, value.ValueName);
            ++deleted;
        } catch (...) {
            Logger::Warning(L"Could not delete value '" + value.ValueName.value_or(L"") + L"' from key '" +
                            section.KeyPath + L"': " + Base::ExceptionExtensions::CurrentMessage());
        }
    }
    return deleted;
}

void UndoRecord(RegistryTransactionManager& manager, const std::wstring& recordPath, UninstallRegistryResult& result) {
    std::wstring name = Win32::GetFileName(recordPath);
    if (Text::EndsWithIgnoreCase(name, kRecordSuffix)) {
        name.resize(name.size() - kRecordSuffix.size());
    }
    const auto entry = RegistryFileParser::ParseRecord(recordPath, GetExpectedRegistryHive(name));
    std::size_t sections = 0;
    std::size_t deleted = 0;
    for (const auto& section : entry.KeyOperations) {
        if (section.OperationType != RegistryKeyOperationType::CreateOrOpen) {
            continue;
        }
        ++sections;
        deleted += UndoSection(manager, entry.Hive, section);
        (entry.Hive == RegistryHiveType::LocalMachine ? result.MachineKeys : result.UserKeys)
            .push_back(section.KeyPath);
    }
    Logger::Info(L"Uninstalled registry settings for '" + recordPath + L"', " + std::to_wstring(sections) +
                 L" key(s) affected, " + std::to_wstring(deleted) + L" value(s) deleted");
}

UninstallRegistryResult UninstallRegistryFiles(RegistryTransactionManager& manager,
                                               const std::vector<std::wstring>& recordPaths,
                                               Reports::OperationIssues* issues) {
    UninstallRegistryResult result;
    for (const auto& recordPath : recordPaths) {
        try {
            UndoRecord(manager, recordPath, result);
        } catch (...) {
            Logger::Error(L"Failed to uninstall registry file " + recordPath, std::current_exception());
            if (issues != nullptr) {
                issues->Add(L"registry-parse-failed", L"Failed to uninstall registry file " + recordPath +
                                                          L", error: " +
                                                          Base::ExceptionExtensions::CurrentFullMessage());
            }
        }
        AddDirectory(result, Win32::GetDirectoryName(recordPath));
    }
    return result;
}

// The record's file name: the payload's own, or, for a later file of the same name in one apply,
// that name with " (2)", " (3)" … before its hive suffix, so that no record replaces another.
std::wstring RecordName(const std::wstring& payloadName, std::set<std::wstring>& usedNames) {
    const std::wstring fileName = Win32::GetFileName(payloadName);
    const std::size_t suffixLength = kCurrentUserSuffix.size();
    std::wstring candidate = fileName;
    for (int number = 2; !usedNames.insert(Text::ToUpperInvariant(candidate)).second; ++number) {
        candidate = fileName.substr(0, fileName.size() - suffixLength) + L" (" + std::to_wstring(number) + L")" +
                    fileName.substr(fileName.size() - suffixLength);
    }
    return candidate + std::wstring(kRecordSuffix);
}

// The records an apply writes right before its commit, and the folder that holds them.
struct PendingRecords {
    std::wstring storage;
    std::vector<Journal::SavedRecord> records;
};

// Writes one parsed file through the transaction; the numbers of keys and values it applied.
std::pair<std::size_t, std::size_t> ApplyEntry(RegistryTransactionManager& manager,
                                               const Models::Registry::RegistryFileEntry& entry) {
    std::size_t keys = 0;
    std::size_t values = 0;
    for (const auto& section : entry.KeyOperations) {
        if (section.OperationType != RegistryKeyOperationType::CreateOrOpen) {
            continue;
        }
        auto key = manager.OpenOrCreateKeyTransacted(entry.Hive, section.KeyPath);
        ++keys;
        for (const auto& value : *section.Values) {
            if (value.OperationType == RegistryKeyOperationType::CreateOrOpen &&
                !std::holds_alternative<std::monostate>(value.Data)) {
                manager.SetValueTransacted(key, value.ValueName, value.Data, value.ValueKind);
                ++values;
            }
        }
    }
    return {keys, values};
}

std::optional<PendingRecords> InstallRegistryFiles(RegistryTransactionManager& manager, const PackageManifest& manifest,
                                                   const std::vector<PackageFile>& files,
                                                   const std::optional<std::wstring>& stagingFolder,
                                                   const std::wstring& installDirectory,
                                                   Models::InstallationType installationType) {
    if (!stagingFolder) {
        return std::nullopt;
    }
    PendingRecords pending{Folders::PackageFolders::PayloadRecordDirectory(
                               Required(manifest.PackageId, L"The package id"),
                               Required(manifest.Version, L"The package version"), installationType),
                           {}};
    std::set<std::wstring> recordNames;
    for (const auto& file : files) {
        const std::wstring path = PayloadPath(stagingFolder, file);
        const auto entry = RegistryFileParser::Parse(path, installDirectory, GetExpectedRegistryHive(*file.Name));
        const auto [keys, values] = ApplyEntry(manager, entry);
        pending.records.push_back(
            {RecordName(*file.Name, recordNames),
             Text::ToUtf8(RegistryFileParser::FillInstallDirectory(Win32::ReadAllText(path), installDirectory))});
        Logger::Info(L"Applied registry settings for '" + *file.Name + L"' (" + std::to_wstring(keys) + L" key(s)" +
                     L", " + std::to_wstring(values) + L" value(s) applied" + L")");
    }
    return pending;
}

void WriteRecords(const PendingRecords& pending, Models::InstallationType installationType) {
    Win32::HeldFolders(Journal::TrustedRoot(installationType)).Create(pending.storage);
    for (const auto& record : pending.records) {
        Journal::WriteFileDurably(Win32::JoinPath(pending.storage, record.FileName), record.Bytes, installationType);
    }
}

std::vector<Journal::SavedRecord> SaveRecords(const std::wstring& storage) {
    std::vector<Journal::SavedRecord> saved;
    for (const auto& path : ListRecords(storage)) {
        saved.push_back({Win32::GetFileName(path), Win32::ReadFile(path)});
    }
    return saved;
}

// After a failure before the commit, whose rollback left the registry as it was: the records this
// call wrote go. Where the version had records of an earlier apply (a reinstall), those are put back
// as they were, since their settings are still in the registry and only they can undo them.
void DiscardNewRecords(const std::wstring& storage, const std::vector<Journal::SavedRecord>& saved,
                       Models::InstallationType installationType) {
    if (saved.empty()) {
        Processes::DirectoryCleanupHelper::DeleteDirectory(storage);
        return;
    }
    for (const auto& record : ListRecords(storage)) {
        const bool kept = std::any_of(saved.begin(), saved.end(), [&](const Journal::SavedRecord& old) {
            return Text::EqualsIgnoreCase(old.FileName, Win32::GetFileName(record));
        });
        if (!kept) {
            Win32::DeleteFileOrThrow(record);
        }
    }
    for (const auto& record : saved) {
        Journal::WriteFileDurably(Win32::JoinPath(storage, record.FileName), record.Bytes, installationType);
    }
}

// None when the key does not exist; its handle is closed again before anything deletes it.
std::optional<Win32::Registry::KeyCounts> CountEntries(HKEY root, const std::wstring& path) {
    const auto key = Win32::Registry::OpenKey(root, path, KEY_READ);
    if (!key) {
        return std::nullopt;
    }
    return Win32::Registry::QueryKeyCounts(key.get());
}

Journal::Contents JournalOf(const std::wstring& packageId, const std::wstring& version, Journal::Operation kind,
                            Models::InstallationType installationType, const UninstallRegistryResult& result,
                            std::vector<Journal::SavedRecord> saved) {
    Journal::Contents journal{packageId, version, kind, Journal::HiveOf(installationType), {}, {}, std::move(saved)};
    for (const auto& directory : result.Directories) {
        if (Win32::DirectoryExists(directory)) {
            // <base>\<package id>\<version>\Registry
            journal.FinishedVersions.push_back(Win32::GetFileName(Win32::GetDirectoryName(directory)));
        }
    }
    journal.CleanupKeys = journal.Hive == RegistryHiveType::LocalMachine ? result.MachineKeys : result.UserKeys;
    return journal;
}

// A commit without a kernel transaction that changes anything keeps its journal until it is done.
bool WriteJournal(const Journal::Contents& journal, const RegistryUndoJournal* undo, bool writesRecords,
                  Models::InstallationType installationType) {
    if (undo == nullptr ||
        (undo->Values.empty() && undo->CreatedKeys.empty() && journal.FinishedVersions.empty() && !writesRecords)) {
        return false;
    }
    Journal::Write(journal, *undo, installationType);
    FENWIX_SEAM_POINT(CommitStepSeam)(CommitStep::JournalWritten);
    return true;
}

// What a commit leaves to do: the keys left empty and the records folders of the versions it undid.
void FinishCommit(const Journal::Contents& journal, const UninstallRegistryResult& result, bool journaled,
                  Models::InstallationType installationType) {
    if (journaled) {
        FENWIX_SEAM_POINT(CommitStepSeam)(CommitStep::AllWritten);
        try {
            Journal::MarkCommitted(journal.PackageId, installationType);
        } catch (...) {
            // A journal not marked would roll the commit back: it goes, and the clean-up with it.
            Journal::Remove(journal.PackageId, installationType);
            throw;
        }
        FENWIX_SEAM_POINT(CommitStepSeam)(CommitStep::MarkedCommitted);
    }
    CleanupEmptyParentKeys(result.UserKeys, RegistryHiveType::CurrentUser);
    CleanupEmptyParentKeys(result.MachineKeys, RegistryHiveType::LocalMachine);
    for (const auto& directory : result.Directories) {
        Processes::DirectoryCleanupHelper::DeleteDirectory(directory);
    }
    if (journaled) {
        FENWIX_SEAM_POINT(CommitStepSeam)(CommitStep::CleanedUp);
        Journal::Remove(journal.PackageId, installationType);
    }
}

UninstallRegistryResult ResultOf(const Journal::Contents& journal, Models::InstallationType installationType) {
    UninstallRegistryResult result;
    (journal.Hive == RegistryHiveType::LocalMachine ? result.MachineKeys : result.UserKeys) = journal.CleanupKeys;
    for (const auto& version : journal.FinishedVersions) {
        result.Directories.push_back(
            Folders::PackageFolders::PayloadRecordDirectory(journal.PackageId, version, installationType));
    }
    return result;
}

// Puts the registry and the version's records back as they were before the commit.
void RollBack(const Journal::Leftover& leftover, const std::wstring& packageId,
              Models::InstallationType installationType) {
    if (!UndoAll(leftover.Undo)) {
        throw Base::InvalidOperationError(L"Could not roll back every registry write of the interrupted commit of '" +
                                          packageId + L"'; its journal stays for the next try");
    }
    if (leftover.Journal.Kind == Journal::Operation::Apply) {
        DiscardNewRecords(
            Folders::PackageFolders::PayloadRecordDirectory(packageId, leftover.Journal.Version, installationType),
            leftover.Journal.SavedRecords, installationType);
    }
    Journal::Remove(packageId, installationType);
}

void RollBackJournal(const std::wstring& packageId, Models::InstallationType installationType) {
    if (const auto leftover = Journal::ReadLeftover(packageId, installationType)) {
        RollBack(*leftover, packageId, installationType);
    }
}

// A commit an ended process left: rolled back, or finished when all its writes were made. A removal
// rolled back is carried out again, since the package was already unregistered for it.
void RecoverInterruptedCommit(const std::wstring& packageId, Models::InstallationType installationType,
                              Reports::OperationIssues* issues) {
    const auto leftover = Journal::ReadLeftover(packageId, installationType);
    if (!leftover) {
        return;
    }
    const Journal::Contents& journal = leftover->Journal;
    const bool removal = journal.Kind == Journal::Operation::Revert;
    const std::wstring settings = L"the registry settings of '" + packageId + L"' " + journal.Version;
    if (leftover->Committed) {
        Logger::Info(L"Finishing the clean-up of " + settings + L", which an ended launcher left after the commit");
        FinishCommit(journal, ResultOf(journal, installationType), false, installationType);
        Journal::Remove(packageId, installationType);
        return;
    }
    Logger::Warning(L"Rolling back " + settings + L", whose " + (removal ? L"removal" : L"apply") +
                    L" an ended launcher left half written");
    RollBack(*leftover, packageId, installationType);
    if (removal) {
        RevertRegistryFiles(packageId, journal.Version, installationType, issues);
    }
}

void RecordRecoveryFailure(const std::wstring& what, Reports::OperationIssues* issues) {
    Logging::OperationLog::RecordIssueAndLog(Reports::IssuesOrDiscarded(issues), L"registry-application-failed",
                                             what + L": " + Base::ExceptionExtensions::CurrentFullMessage(),
                                             std::nullopt, Reports::TelemetryLevel::Error);
}

// How far an apply got, for what its failure must put back.
struct ApplyProgress {
    std::optional<std::vector<Journal::SavedRecord>> saved;
    std::wstring storage;
    bool committed = false;
    bool journaled = false;
};

void ApplyAndCommit(const PackageManifest& manifest, const std::optional<std::wstring>& stagingFolder,
                    const std::wstring& installDirectory, Models::InstallationType installationType,
                    Reports::OperationIssues* issues, ApplyProgress& progress) {
    const std::wstring& packageId = Required(manifest.PackageId, L"The package id");
    const std::wstring& version = Required(manifest.Version, L"The package version");
    RecoverInterruptedCommit(packageId, installationType, issues);
    const auto files = GetApplicableRegistryFiles(manifest, installationType);
    const auto previous = FindAppliedRegistryFiles(packageId, installationType, {version});
    if (files.empty() && previous.empty()) {
        return;
    }
    progress.storage = Folders::PackageFolders::PayloadRecordDirectory(packageId, version, installationType);
    progress.saved = SaveRecords(progress.storage);
    RegistryTransactionManager manager;
    const UninstallRegistryResult result = UninstallRegistryFiles(manager, previous, issues);
    const auto pending =
        InstallRegistryFiles(manager, manifest, files, stagingFolder, installDirectory, installationType);
    const Journal::Contents journal =
        JournalOf(packageId, version, Journal::Operation::Apply, installationType, result, *progress.saved);
    manager.Commit([&](const RegistryUndoJournal* undo) {
        progress.journaled = WriteJournal(journal, undo, pending.has_value(), installationType);
        if (pending) {
            WriteRecords(*pending, installationType);
            FENWIX_SEAM_POINT(CommitStepSeam)(CommitStep::RecordsWritten);
        }
    });
    progress.committed = true;
    FinishCommit(journal, result, progress.journaled, installationType);
}

}  // namespace

std::vector<PackageFile> GetApplicableRegistryFiles(const PackageManifest& manifest,
                                                    Models::InstallationType installationType) {
    const std::wstring_view suffix =
        installationType == Models::InstallationType::Virtualized ? kLocalMachineSuffix : kCurrentUserSuffix;
    std::vector<PackageFile> files;
    if (!manifest.Files) {
        return files;
    }
    for (const auto& file : *manifest.Files) {
        if (file && file->Location == Models::FileLocation::Registry && file->Name &&
            Text::EndsWithIgnoreCase(*file->Name, suffix)) {
            files.push_back(*file);
        }
    }
    return files;
}

RegistryValidationResult ValidateRegistryFiles(const std::vector<PackageFile>& files,
                                               const std::optional<std::wstring>& extractionFolder,
                                               const std::wstring& installDirectory) {
    for (const auto& file : files) {
        const std::wstring path = PayloadPath(extractionFolder, file);
        const RegistryHiveType hive = GetExpectedRegistryHive(*file.Name);
        try {
            if (!RegistryFileParser::ValidateHiveRestriction(path, hive)) {
                return {false, L"Registry file '" + *file.Name + L"' contains entries for wrong hive"};
            }
            const auto entry = RegistryFileParser::Parse(path, installDirectory, hive);
            if (!RegistryFileParser::ValidatePathsAfterSubstitution(entry, installDirectory)) {
                return {false, L"Registry file '" + *file.Name + L"' contains path traversal attempt"};
            }
        } catch (const Base::InvalidOperationError& error) {
            return {false, L"Registry file '" + *file.Name + L"' parsing failed: " + error.Message()};
        }
    }
    return {};
}

bool ApplyRegistryFiles(const PackageManifest& manifest, const std::optional<std::wstring>& stagingFolder,
                        const std::wstring& installDirectory, Models::InstallationType installationType,
                        Reports::OperationIssues* issues) {
    ApplyProgress progress;
    try {
        ApplyAndCommit(manifest, stagingFolder, installDirectory, installationType, issues, progress);
        return true;
    } catch (...) {
        const std::wstring message =
            L"Failed to apply registry files: " + Base::ExceptionExtensions::CurrentFullMessage();
        Logger::Error(message);
        if (issues != nullptr) {
            issues->Add(L"registry-application-failed", message);
        }
    }
    // Nothing of this call was written while the records had not been saved yet.
    if (!progress.committed && progress.journaled) {
        RollBackJournal(*manifest.PackageId, installationType);
    } else if (!progress.committed && progress.saved) {
        DiscardNewRecords(progress.storage, *progress.saved, installationType);
    }
    return false;
}

void RevertRegistryFiles(const std::wstring& packageId, const std::wstring& version,
                         Models::InstallationType installationType, Reports::OperationIssues* issues) {
    RecoverInterruptedCommit(packageId, installationType, issues);
    const auto records = FindAppliedRegistryFiles(packageId, version, installationType);
    RegistryTransactionManager manager;
    UninstallRegistryResult result = UninstallRegistryFiles(manager, records, issues);
    result.Directories = {Folders::PackageFolders::PayloadRecordDirectory(packageId, version, installationType)};
    const Journal::Contents journal =
        JournalOf(packageId, version, Journal::Operation::Revert, installationType, result, {});
    bool journaled = false;
    try {
        manager.Commit(
            [&](const RegistryUndoJournal* undo) { journaled = WriteJournal(journal, undo, false, installationType); });
    } catch (...) {
        if (journaled) {
            RollBackJournal(packageId, installationType);
        }
        throw;
    }
    FinishCommit(journal, result, journaled, installationType);
}

void RecoverInterruptedCommits(Reports::OperationIssues* issues) {
    const Models::InstallationType installationType = Folders::InstallationTypeDetector::GetCurrentInstallationType();
    try {
        for (const auto& packageId : Journal::PackagesWithJournals(installationType)) {
            try {
                RecoverInterruptedCommit(packageId, installationType, issues);
            } catch (...) {
                RecordRecoveryFailure(L"Failed to roll back the interrupted registry commit of '" + packageId + L"'",
                                      issues);
            }
        }
    } catch (...) {
        RecordRecoveryFailure(L"Failed to look for interrupted registry commits", issues);
    }
}

RegistryHiveType GetExpectedRegistryHive(const std::wstring& fileName) {
    return Text::EndsWithIgnoreCase(fileName, kLocalMachineSuffix) ? RegistryHiveType::LocalMachine
                                                                   : RegistryHiveType::CurrentUser;
}

bool IsProtectedKeyPath(const std::wstring& keyPath) {
    const std::wstring normalized = RegistryFileParser::NormalizeKeyPath(keyPath);
    return std::any_of(kProtectedKeyPaths.begin(), kProtectedKeyPaths.end(), [&](std::wstring_view protectedPath) {
        return Text::EqualsIgnoreCase(normalized, protectedPath);
    });
}

// Paths are normalised first, so that a trailing or doubled backslash can neither hide a protected
// key nor make the name of the sub-key to delete empty (which would delete its parent).
void CleanupEmptyParentKeys(const std::vector<std::wstring>& keyPaths, RegistryHiveType hive) {
    const HKEY root = hive == RegistryHiveType::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    for (const auto& keyPath : keyPaths) {
        std::optional<std::wstring> current = RegistryFileParser::NormalizeKeyPath(keyPath);
        try {
            while (current && !current->empty() && !IsProtectedKeyPath(*current)) {
                const auto parent = Win32::Registry::ParentKeyPath(*current);
                const auto counts = CountEntries(root, *current);
                if (!counts) {
                    current = parent;
                    continue;
                }
                if (counts->subKeys > 0 || counts->values > 0 || !parent) {
                    break;
                }
                if (const auto parentKey = Win32::Registry::OpenKey(root, *parent, KEY_READ | KEY_WRITE)) {
                    Win32::Registry::DeleteEmptySubKey(parentKey.get(), current->substr(parent->size() + 1));
                    Logger::Debug(L"Cleaned up empty key '" + *current + L"'");
                }
                current = parent;
            }
        } catch (...) {
            Logger::Debug(L"Could not clean up key '" + current.value_or(L"") + L"': " +
                          Base::ExceptionExtensions::CurrentMessage());
        }
    }
}

}  // namespace Fenwix::Launcher::Payload::RegistryFileManager
