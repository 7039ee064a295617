#include "Launcher/Payload/BufferedRegistryTransaction.h"

#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Payload/RegistryFileParser.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/Registry.h"

namespace Fenwix::Launcher::Payload {
namespace {

namespace WinRegistry = Win32::Registry;
using Models::Registry::RegistryHiveType;

// The access a kernel transaction opens its keys with, so that both fail alike.
constexpr REGSAM kWriteAccess = KEY_ALL_ACCESS;

bool IsMissing(LSTATUS status) noexcept { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

[[noreturn]] void ThrowKeyError(LSTATUS status, const std::wstring& path) {
    Base::ThrowWin32Error(status, L"Failed to create or open registry key '" + path + L"'");
}

std::wstring ValueText(const std::optional<std::wstring>& name) { return name.value_or(L"(Default)"); }

const wchar_t* NameOrNull(const std::optional<std::wstring>& name) { return name ? name->c_str() : nullptr; }

// Keys and value names compare ignoring case, as the registry compares them.
std::wstring KeyIdentity(RegistryHiveType hive, const std::wstring& path) {
    return (hive == RegistryHiveType::LocalMachine ? L"M\\" : L"U\\") + Base::Text::ToUpperInvariant(path);
}

std::wstring NameIdentity(const std::optional<std::wstring>& name) {
    // The default value cannot clash with a named one: names never hold a NUL.
    return name ? Base::Text::ToUpperInvariant(*name) : std::wstring(1, L'\0');
}

}  // namespace

// What one commit writes, worked out before the first write, with the journal that undoes it.
class BufferedRegistryTransaction::Plan {
public:
    void Take(std::vector<Key>& keys, std::vector<Operation>& operations) {
        std::vector<std::size_t> planned(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            planned[i] = PlanKey(keys[i].hive, RegistryFileParser::NormalizeKeyPath(keys[i].path));
        }
        for (auto& operation : operations) {
            if (operation.kind != OperationKind::OpenKey) {
                PlanValue(planned[operation.key], operation);
            }
        }
    }

    // Reads what the keys and values hold now and keeps only the writes that change something.
    void ReadPriorState() {
        for (std::size_t index = 0; index < keys_.size(); ++index) {
            PlannedKey& key = keys_[index];
            Win32::UniqueRegistryKey handle;
            const LSTATUS status = WinRegistry::TryOpenKey(HiveRoot(key.hive), key.path, kWriteAccess, handle);
            if (IsMissing(status)) {
                PlanCreation(index);
            } else if (status != ERROR_SUCCESS) {
                ThrowKeyError(status, key.path);
            } else {
                KeepChanges(index, handle.get());
            }
        }
    }

    [[nodiscard]] const RegistryUndoJournal& Journal() const noexcept { return journal_; }

    void Write() {
        std::size_t done = 0;
        for (PlannedKey& key : keys_) {
            if (!key.create && key.writes.empty()) {
                continue;
            }
            Win32::UniqueRegistryKey handle;
            LSTATUS status = ERROR_SUCCESS;
            if (key.create) {
                FENWIX_SEAM_POINT(CommitWriteSeam)(done++);
                status = WinRegistry::TryCreateKey(HiveRoot(key.hive), key.path, kWriteAccess, handle);
            } else {
                status = WinRegistry::TryOpenKey(HiveRoot(key.hive), key.path, kWriteAccess, handle);
            }
            if (status != ERROR_SUCCESS) {
                ThrowKeyError(status, key.path);
            }
            for (const std::size_t write : key.writes) {
                FENWIX_SEAM_POINT(CommitWriteSeam)(done++);
                WriteValue(handle.get(), key.values[write]);
            }
        }
    }

private:
    struct PlannedValue {
        std::optional<std::wstring> name;
        bool set = false;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    struct PlannedKey {
        RegistryHiveType hive;
        std::wstring path;
        std::size_t journalKey = 0;
        bool create = false;
        std::vector<PlannedValue> values;
        std::unordered_map<std::wstring, std::size_t> valueIndex;
        // The values to write, in the order they were first named.
        std::vector<std::size_t> writes;
    };

    std::size_t JournalKey(RegistryHiveType hive, const std::wstring& path) {
        const auto [found, added] = journalKeys_.try_emplace(KeyIdentity(hive, path), journal_.Keys.size());
        if (added) {
            journal_.Keys.push_back({hive, path});
        }
        return found->second;
    }

    std::size_t PlanKey(RegistryHiveType hive, std::wstring path) {
        const auto [found, added] = keyIndex_.try_emplace(KeyIdentity(hive, path), keys_.size());
        if (added) {
            const std::size_t journalKey = JournalKey(hive, path);
            keys_.push_back({hive, std::move(path), journalKey, false, {}, {}, {}});
        }
        return found->second;
    }

    // The last operation on a value decides what it holds after the commit.
    void PlanValue(std::size_t index, Operation& operation) {
        PlannedKey& key = keys_[index];
        const auto [found, added] = key.valueIndex.try_emplace(NameIdentity(operation.name), key.values.size());
        if (added) {
            key.values.emplace_back();
        }
        PlannedValue& value = key.values[found->second];
        value = {std::move(operation.name), operation.kind == OperationKind::SetValue, operation.type,
                 std::move(operation.data)};
    }

    // The key and each missing parent below its nearest existing one are created; their values are
    // all new.
    void PlanCreation(std::size_t index) {
        PlannedKey& key = keys_[index];
        key.create = true;
        std::vector<std::wstring> missing = {key.path};
        for (auto parent = WinRegistry::ParentKeyPath(key.path); parent; parent = WinRegistry::ParentKeyPath(*parent)) {
            Win32::UniqueRegistryKey probe;
            if (createdKeys_.contains(KeyIdentity(key.hive, *parent)) ||
                !IsMissing(WinRegistry::TryOpenKey(HiveRoot(key.hive), *parent, KEY_READ, probe))) {
                break;
            }
            missing.push_back(*parent);
        }
        for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
            if (createdKeys_.insert(KeyIdentity(key.hive, *path)).second) {
                journal_.CreatedKeys.push_back(JournalKey(key.hive, *path));
            }
        }
        for (std::size_t i = 0; i < key.values.size(); ++i) {
            if (key.values[i].set) {
                key.writes.push_back(i);
                journal_.Values.push_back({key.journalKey, key.values[i].name, std::nullopt});
            }
        }
    }

    void KeepChanges(std::size_t index, HKEY handle) {
        PlannedKey& key = keys_[index];
        for (std::size_t i = 0; i < key.values.size(); ++i) {
            const PlannedValue& value = key.values[i];
            auto prior = WinRegistry::QueryValue(handle, value.name.value_or(L""));
            const bool unchanged = value.set ? prior && prior->type == value.type && prior->data == value.data : !prior;
            if (!unchanged) {
                key.writes.push_back(i);
                journal_.Values.push_back({key.journalKey, value.name, std::move(prior)});
            }
        }
    }

    static void WriteValue(HKEY handle, const PlannedValue& value) {
        if (!value.set) {
            const LSTATUS status = WinRegistry::TryDeleteValue(handle, NameOrNull(value.name));
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
                Base::ThrowWin32Error(status, L"Failed to delete registry value '" + ValueText(value.name) + L"'");
            }
            return;
        }
        const LSTATUS status = WinRegistry::TrySetValue(handle, NameOrNull(value.name), value.type,
                                                        value.data.empty() ? nullptr : value.data.data(),
                                                        static_cast<DWORD>(value.data.size()));
        if (status != ERROR_SUCCESS) {
            Base::ThrowWin32Error(status, L"Failed to set registry value '" + ValueText(value.name) + L"'");
        }
    }

    std::vector<PlannedKey> keys_;
    std::unordered_map<std::wstring, std::size_t> keyIndex_;
    std::unordered_set<std::wstring> createdKeys_;
    std::unordered_map<std::wstring, std::size_t> journalKeys_;
    RegistryUndoJournal journal_;
};

std::size_t BufferedRegistryTransaction::OpenOrCreateKey(RegistryHiveType hive, const std::wstring& path) {
    const HKEY root = HiveRoot(hive);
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
    keys_.push_back({hive, path});
    operations_.push_back({OperationKind::OpenKey, keys_.size() - 1, std::nullopt, REG_NONE, {}});
    return keys_.size() - 1;
}

void BufferedRegistryTransaction::SetValue(std::size_t key, const std::optional<std::wstring>& name, DWORD type,
                                           std::vector<BYTE> data) {
    operations_.push_back({OperationKind::SetValue, key, name, type, std::move(data)});
}

void BufferedRegistryTransaction::DeleteValue(std::size_t key, const std::optional<std::wstring>& name) {
    operations_.push_back({OperationKind::DeleteValue, key, name, REG_NONE, {}});
}

void BufferedRegistryTransaction::Commit(const BeforeFirstWrite& beforeFirstWrite) {
    Plan plan;
    try {
        plan.Take(keys_, operations_);
        Discard();
        plan.ReadPriorState();
        if (beforeFirstWrite) {
            beforeFirstWrite(plan.Journal());
        }
    } catch (...) {
        Discard();
        throw;
    }
    try {
        plan.Write();
    } catch (...) {
        (void)UndoAll(plan.Journal());
        throw;
    }
}

void BufferedRegistryTransaction::Discard() noexcept {
    keys_.clear();
    operations_.clear();
}

}  // namespace Fenwix::Launcher::Payload
