#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Fenwix::Launcher::Packages::Registry {

// What a registry transaction becomes where the system does not implement transacted registry
// calls. Nothing is written before Commit. Opening a key checks at once, writing nothing, that the
// key could be opened for writing or created below its nearest existing parent, so that failures
// arise where a kernel transaction would raise them. Commit writes the operations in order and keeps
// an undo journal (each value's prior type and data or its absence, each key it created); at the
// first failed write it undoes, newest first, what it wrote and raises that write's error. Unlike a
// kernel transaction, other readers can see the writes while Commit runs, and a process ended during
// Commit leaves what it has written.
class BufferedRegistryTransaction {
public:
    // The key's number for the value operations. Raises Win32ContextException ("Failed to create or
    // open registry key '<path>'") when the check fails.
    [[nodiscard]] std::size_t OpenOrCreateKey(HKEY root, const std::wstring& path);
    // A missing name is the key's default value.
    void SetValue(std::size_t key, const std::optional<std::wstring>& name, DWORD type, std::vector<BYTE> data);
    void DeleteValue(std::size_t key, const std::optional<std::wstring>& name);

    // Writes everything and empties the buffer; after a failed write, raises its
    // Win32ContextException once the journal has been undone.
    void Commit();
    void Discard() noexcept;

private:
    enum class OperationKind { OpenKey, SetValue, DeleteValue };
    struct Key {
        HKEY root;
        std::wstring path;
    };
    struct Operation {
        OperationKind kind;
        std::size_t key;
        std::optional<std::wstring> name;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    class Writer;

    std::vector<Key> keys_;
    std::vector<Operation> operations_;
};

}  // namespace Fenwix::Launcher::Packages::Registry
