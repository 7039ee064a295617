#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Launcher/Base/Seam.h"
#include "Launcher/Models/InstallationType.h"
#include "Launcher/Models/PackageFile.h"
#include "Launcher/Models/PackageManifest.h"
#include "Launcher/Models/Registry/RegistryHiveType.h"
#include "Launcher/Reports/OperationIssues.h"

// A package's registry payload: its .reg files validated before anything is installed, applied in
// one transaction that first undoes what the package's other versions set, kept as undo records
// ("<file name>.applied" under <packages data folder>\<package id>\<version>\Registry), undone on
// removal, and the keys the undo left empty deleted after the commit.
namespace Fenwix::Launcher::Payload::RegistryFileManager {

struct RegistryValidationResult {
    bool IsValid = true;
    // None when valid.
    std::optional<std::wstring> ErrorMessage;
};

// What undoing records touched.
struct UninstallRegistryResult {
    // Key paths of the undone sections below HKEY_CURRENT_USER, in order, duplicates included.
    std::vector<std::wstring> UserKeys;
    // The same below HKEY_LOCAL_MACHINE.
    std::vector<std::wstring> MachineKeys;
    // The folders that held the records (those whose undo failed too), each once, in order.
    std::vector<std::wstring> Directories;
};

// The manifest's payload files that apply to the installation type, in manifest order: ".hklm.reg"
// for a virtualized installation, ".hkcu.reg" otherwise.
[[nodiscard]] std::vector<Models::PackageFile> GetApplicableRegistryFiles(const Models::PackageManifest& manifest,
                                                                          Models::InstallationType installationType);

// Checks the files in the extraction folder, the first failing one deciding. Rejections of the
// reader make the result invalid with their text; other errors (a malformed number, an unreadable
// file) reach the caller, as does ArgumentError for a missing folder or name.
[[nodiscard]] RegistryValidationResult ValidateRegistryFiles(const std::vector<Models::PackageFile>& files,
                                                             const std::optional<std::wstring>& extractionFolder,
                                                             const std::wstring& installDirectory);

// Undoes the records of the package's other versions and applies the files staged for this one, in
// one transaction, then cleans up. True when committed (or nothing to do); false after a failure it
// has logged and recorded as "registry-application-failed". Raises only when putting the records of
// this version back as they were after a failure fails.
bool ApplyRegistryFiles(const Models::PackageManifest& manifest, const std::optional<std::wstring>& stagingFolder,
                        const std::wstring& installDirectory, Models::InstallationType installationType,
                        Reports::OperationIssues* issues);

// Undoes the records of one package version and removes them; errors reach the caller.
void RevertRegistryFiles(const std::wstring& packageId, const std::wstring& version,
                         Models::InstallationType installationType, Reports::OperationIssues* issues);

// Where the registry has no transactions, a commit keeps a durable journal until it is done (see
// RegistryCommitJournal). Apply and revert first roll back (or finish) what an ended process left of
// the package's last commit; this does it for every package of the current installation type, for the
// uninstaller. A journal that cannot be rolled back is logged and recorded as
// "registry-application-failed"; never raises.
void RecoverInterruptedCommits(Reports::OperationIssues* issues);

[[nodiscard]] Models::Registry::RegistryHiveType GetExpectedRegistryHive(const std::wstring& fileName);

// Deletes, for each path, the key and the parents above it while they are empty, outside any
// transaction; never a protected key (SOFTWARE, SOFTWARE\Classes, SOFTWARE\Microsoft,
// SOFTWARE\Policies, SOFTWARE\Fenwix) nor a key directly below the root. A failure ends the climb
// of that path only.
void CleanupEmptyParentKeys(const std::vector<std::wstring>& keyPaths, Models::Registry::RegistryHiveType hive);
[[nodiscard]] bool IsProtectedKeyPath(const std::wstring& keyPath);

// The steps of a commit that keeps a journal, in order.
enum class CommitStep { JournalWritten, RecordsWritten, AllWritten, MarkedCommitted, CleanedUp };
// Reached at each step; a test may end the process there, as a crash would.
FENWIX_SEAM(CommitStepSeam, void(CommitStep step));

}  // namespace Fenwix::Launcher::Payload::RegistryFileManager
