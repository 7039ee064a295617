#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Base/Seam.h"
#include "Launcher/Models/Registry/RegistryHiveType.h"
#include "Launcher/Payload/RegistryUndoJournal.h"

namespace Fenwix::Launcher::Payload {

// What a registry transaction becomes where the system does not implement transacted registry
// calls. Nothing is written before Commit. Opening a key checks at once, writing nothing, that the
// key could be opened for writing or created below its nearest existing parent, so that failures
// arise where a kernel transaction would raise them.
//
// Commit first works out, reading only, what the writes change: each key and value ends as the last
// operation on it left it, and a value that already holds that is not written again. What undoes the
// rest (each value's prior type and data or its absence, each key to create) is handed to the caller
// before the first write, who can keep it where a process ended during the commit finds it again.
// At the first failed write Commit undoes all of it and raises that write's error. Unlike a kernel
// transaction, other readers can see the writes while Commit runs.
class BufferedRegistryTransaction {
public:
    // Called once the undo journal is known, before anything is written; an error it raises ends the
    // commit with nothing written.
    using BeforeFirstWrite = std::function<void(const RegistryUndoJournal&)>;

    // The key's number for the value operations. Raises Win32ContextException ("Failed to create or
    // open registry key '<path>'") when the check fails.
    [[nodiscard]] std::size_t OpenOrCreateKey(Models::Registry::RegistryHiveType hive, const std::wstring& path);
    // A missing name is the key's default value.
    void SetValue(std::size_t key, const std::optional<std::wstring>& name, DWORD type, std::vector<BYTE> data);
    void DeleteValue(std::size_t key, const std::optional<std::wstring>& name);

    // Writes everything and empties the buffer; after a failed write, raises its
    // Win32ContextException once the journal has been undone.
    void Commit(const BeforeFirstWrite& beforeFirstWrite = {});
    void Discard() noexcept;

private:
    enum class OperationKind { OpenKey, SetValue, DeleteValue };
    struct Key {
        Models::Registry::RegistryHiveType hive;
        std::wstring path;
    };
    struct Operation {
        OperationKind kind;
        std::size_t key;
        std::optional<std::wstring> name;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    class Plan;

    std::vector<Key> keys_;
    std::vector<Operation> operations_;
};

// Reached before each write of a commit (a key created, a value set or deleted) with the number of
// writes done so far; a test may raise there, as a write the registry refuses would, or end the process.
FENWIX_SEAM(CommitWriteSeam, void(std::size_t done));

}  // namespace Fenwix::Launcher::Payload
