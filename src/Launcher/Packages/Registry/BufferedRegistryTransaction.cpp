/*
 * Gathers registry changes in memory and writes them in one go at Commit, undoing what was written
 * if one of them fails. OpenOrCreateKey hands out an index into keys_, which SetValue and
 * DeleteValue use to append to operations_. Commit replays the operations in order through a
 * Writer, which owns the open handles and a journal of the earlier state. Commit and Discard empty
 * both lists, so an index is valid only until the next of either.
 */
#include "Launcher/Packages/Registry/BufferedRegistryTransaction.h"

#include <cstdint>
#include <exception>
#include <set>
#include <string_view>

#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/Registry.h"

namespace Fenwix::Launcher::Packages::Registry {
namespace {

namespace WinRegistry = Win32::Registry;

// The access a kernel transaction opens its keys with, so that both fail alike.
constexpr REGSAM kWriteAccess = KEY_ALL_ACCESS;

bool IsMissing(LSTATUS status) noexcept { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

[[noreturn]] void ThrowKeyError(LSTATUS status, const std::wstring& path) {
    Base::ThrowWin32Error(status, L"Failed to create or open registry key '" + path + L"'");
}

std::wstring ValueText(const std::optional<std::wstring>& name) { return name.value_or(L"(Default)"); }

// A null name addresses the key's default value in the registry API.
const wchar_t* NameOrNull(const std::optional<std::wstring>& name) { return name ? name->c_str() : nullptr; }

const BYTE* DataOrNull(const std::vector<BYTE>& data) { return data.empty() ? nullptr : data.data(); }

// The highest key of path that does not exist yet: the one whose deletion undoes creating path.
std::wstring FirstMissingKey(HKEY root, const std::wstring& path) {
    std::wstring missing = path;
    // Climbs until a parent is found. For A\B\C where only A exists, A\B is missing and A opens,
    // so the result is A\B. A parent that exists but cannot be opened ends the climb too. The
    // caller has already found path itself missing.
    for (auto parent = WinRegistry::ParentKeyPath(path); parent; parent = WinRegistry::ParentKeyPath(*parent)) {
        Win32::UniqueRegistryKey probe;
        if (!IsMissing(WinRegistry::TryOpenKey(root, *parent, KEY_READ, probe))) {
            break;
        }
        missing = *parent;
    }
    return missing;
}

}  // namespace

// Carries out the buffered operations of one commit and keeps what undoes them.
class BufferedRegistryTransaction::Writer {
public:
    // Keeps a reference to keys, so that list must stay unchanged while the writer works; Commit
    // clears it only after the writer's last step. handles_ and fresh_ run parallel to it, one
    // element for each key index.
    explicit Writer(const std::vector<Key>& keys) : keys_(keys), handles_(keys.size()), fresh_(keys.size(), false) {}

    void Apply(const Operation& operation) {
        switch (operation.kind) {
            case OperationKind::OpenKey:
                OpenKey(operation.key);
                break;
            case OperationKind::SetValue:
                SetValue(operation);
                break;
            case OperationKind::DeleteValue:
                DeleteValue(operation);
                break;
        }
    }

    void Close(std::size_t key) noexcept { handles_[key].reset(); }

    void CloseAll() noexcept {
        for (auto& handle : handles_) {
            handle.reset();
        }
    }

    // Newest first; a step that fails is logged and the others still run.
    void Undo() noexcept {
        // The order matters when a value is written twice. If 1 became 2 and then 3, the journal
        // holds 1 and 2; going backwards puts back 2, then 1, while going forwards would end at 2.
        for (auto entry = journal_.rbegin(); entry != journal_.rend(); ++entry) {
            try {
                UndoOne(*entry);
            } catch (...) {
                Logging::Logger::Error(
                    L"Could not undo a registry write of the failed commit in '" + entry->path + L"'",
                    std::current_exception());
            }
        }
    }

private:
    struct JournalEntry {
        HKEY root;
        std::wstring path;
        // Set: the key was created, so deleting it with its sub-keys undoes it; else a value is put back.
        bool createdKey = false;
        std::optional<std::wstring> name;
        // Empty when the value did not exist before, in which case undoing deletes it.
        std::optional<WinRegistry::RawValue> prior;
    };

    void OpenKey(std::size_t index) {
        const Key& key = keys_[index];
        LSTATUS status = WinRegistry::TryOpenKey(key.root, key.path, kWriteAccess, handles_[index]);
        if (IsMissing(status)) {
            // Found before the creation, because creating the key also makes its missing parents
            // and would hide which of them are new.
            const std::wstring created = FirstMissingKey(key.root, key.path);
            DWORD disposition = 0;
            status = WinRegistry::TryCreateKey(key.root, key.path, kWriteAccess, handles_[index], &disposition);
            // If another process creates the key between the two calls, the disposition says it
            // was merely opened. Nothing is journalled then, so undoing does not delete a key that
            // this commit did not make.
            if (status == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY) {
                journal_.push_back({key.root, created, true, std::nullopt, std::nullopt});
                createdKeys_.insert(Identity(key.root, created));
            }
        }
        if (status != ERROR_SUCCESS) {
            ThrowKeyError(status, key.path);
        }
        // Also true for a key that opened normally but was made by an earlier operation of this
        // commit, such as A\B after A\B\C was created with both missing.
        fresh_[index] = LiesInCreatedKey(key);
    }

    void SetValue(const Operation& operation) {
        // Must come before the write, or the journal would record the new value as the earlier
        // one.
        Remember(operation.key, operation.name);
        const LSTATUS status =
            WinRegistry::TrySetValue(handles_[operation.key].get(), NameOrNull(operation.name), operation.type,
                                     DataOrNull(operation.data), static_cast<DWORD>(operation.data.size()));
        if (status != ERROR_SUCCESS) {
            Base::ThrowWin32Error(status, L"Failed to set registry value '" + ValueText(operation.name) + L"'");
        }
    }

    void DeleteValue(const Operation& operation) {
        Remember(operation.key, operation.name);
        const LSTATUS status = WinRegistry::TryDeleteValue(handles_[operation.key].get(), NameOrNull(operation.name));
        // A value that is already absent counts as deleted, so the batch goes on.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            Base::ThrowWin32Error(status, L"Failed to delete registry value '" + ValueText(operation.name) + L"'");
        }
    }

    // Values of a key this commit created need no entry: deleting the key undoes them.
    void Remember(std::size_t index, const std::optional<std::wstring>& name) {
        if (fresh_[index]) {
            return;
        }
        const Key& key = keys_[index];
        journal_.push_back(
            {key.root, key.path, false, name, WinRegistry::QueryValue(handles_[index].get(), name.value_or(L""))});
    }

    static void UndoOne(const JournalEntry& entry) {
        if (entry.createdKey) {
            WinRegistry::DeleteTree(entry.root, entry.path);
            return;
        }
        Win32::UniqueRegistryKey key;
        // Opened anew by path, since Commit has closed all handles by the time the journal is
        // undone.
        const LSTATUS opened = WinRegistry::TryOpenKey(entry.root, entry.path, KEY_SET_VALUE, key);
        if (opened != ERROR_SUCCESS) {
            ThrowKeyError(opened, entry.path);
        }
        if (entry.prior) {
            Base::ThrowIfFailed(
                WinRegistry::TrySetValue(key.get(), NameOrNull(entry.name), entry.prior->type,
                                         DataOrNull(entry.prior->data), static_cast<DWORD>(entry.prior->data.size())),
                L"Failed to restore registry value '" + ValueText(entry.name) + L"'");
        } else {
            const LSTATUS status = WinRegistry::TryDeleteValue(key.get(), NameOrNull(entry.name));
            if (status != ERROR_FILE_NOT_FOUND) {
                Base::ThrowIfFailed(status, L"Failed to delete registry value '" + ValueText(entry.name) + L"'");
            }
        }
    }

    // Keys compare ignoring case, as the registry compares them.
    static std::wstring Identity(HKEY root, const std::wstring& path) {
        // The root's numeric value in front keeps equal paths under different hives apart.
        return std::to_wstring(reinterpret_cast<std::uintptr_t>(root)) + L"\\" + Base::Text::ToUpperInvariant(path);
    }

    bool LiesInCreatedKey(const Key& key) const {
        if (createdKeys_.empty()) {
            return false;
        }
        // Starts at the key itself and climbs through its parents, so everything below a created
        // key counts as new.
        for (std::optional<std::wstring> path = key.path; path; path = WinRegistry::ParentKeyPath(*path)) {
            if (createdKeys_.contains(Identity(key.root, *path))) {
                return true;
            }
        }
        return false;
    }

    const std::vector<Key>& keys_;
    std::vector<Win32::UniqueRegistryKey> handles_;
    std::vector<bool> fresh_;
    std::vector<JournalEntry> journal_;
    std::set<std::wstring> createdKeys_;
};

// Creates nothing yet, but checks the rights now, so that a refusal shows before anything is
// written. If the key is missing, the nearest existing parent must allow creating sub-keys: for
// A\B\C with only A present, A is the one tested. Asking twice for the same path gives two
// separate indexes.
std::size_t BufferedRegistryTransaction::OpenOrCreateKey(HKEY root, const std::wstring& path) {
    Win32::UniqueRegistryKey probe;
    LSTATUS status = WinRegistry::TryOpenKey(root, path, kWriteAccess, probe);
    for (auto parent = WinRegistry::ParentKeyPath(path); IsMissing(status) && parent;
         parent = WinRegistry::ParentKeyPath(*parent)) {
        status = WinRegistry::TryOpenKey(root, *parent, KEY_CREATE_SUB_KEY, probe);
    }
    // Not even the top key exists: it is created below the hive's root.
    if (status != ERROR_SUCCESS && !IsMissing(status)) {
        ThrowKeyError(status, path);
    }
    keys_.push_back({root, path});
    operations_.push_back({OperationKind::OpenKey, keys_.size() - 1, std::nullopt, REG_NONE, {}});
    return keys_.size() - 1;
}

// Only queues the write; an error from the registry shows up at Commit. The key must be an index
// that OpenOrCreateKey returned for the current batch.
void BufferedRegistryTransaction::SetValue(std::size_t key, const std::optional<std::wstring>& name, DWORD type,
                                           std::vector<BYTE> data) {
    operations_.push_back({OperationKind::SetValue, key, name, type, std::move(data)});
}

void BufferedRegistryTransaction::DeleteValue(std::size_t key, const std::optional<std::wstring>& name) {
    operations_.push_back({OperationKind::DeleteValue, key, name, REG_NONE, {}});
}

void BufferedRegistryTransaction::Commit() {
    // Each key is closed after its last operation, so a long batch holds few handles.
    std::vector<std::size_t> lastUse(keys_.size(), 0);
    // Later operations overwrite earlier entries, so each key ends with its last index. For open
    // 0, open 1, set 0 the result is {2, 1}: key 1 closes right after opening, key 0 after its
    // value is set.
    for (std::size_t i = 0; i < operations_.size(); ++i) {
        lastUse[operations_[i].key] = i;
    }
    Writer writer(keys_);
    try {
        for (std::size_t i = 0; i < operations_.size(); ++i) {
            writer.Apply(operations_[i]);
            if (lastUse[operations_[i].key] == i) {
                writer.Close(operations_[i].key);
            }
        }
    } catch (...) {
        // Handles go first, because Windows keeps a deleted key pending until its last handle is
        // closed.
        writer.CloseAll();
        writer.Undo();
        // A failed commit empties the batch as well, so trying again means queueing every
        // operation anew. The original exception then goes on to the caller.
        Discard();
        throw;
    }
    Discard();
}

void BufferedRegistryTransaction::Discard() noexcept {
    keys_.clear();
    operations_.clear();
}

}  // namespace Fenwix::Launcher::Packages::Registry
