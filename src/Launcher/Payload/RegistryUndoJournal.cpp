#include "Launcher/Payload/RegistryUndoJournal.h"

#include <exception>

#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Logging/Logger.h"

namespace Fenwix::Launcher::Payload {
namespace {

namespace WinRegistry = Win32::Registry;
namespace Logger = Logging::Logger;

bool IsMissing(LSTATUS status) noexcept { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

const wchar_t* NameOrNull(const std::optional<std::wstring>& name) { return name ? name->c_str() : nullptr; }

// A key that is gone took the value with it: nothing is left to undo there.
void RestoreValue(const RegistryUndoJournal::Key& key, const RegistryUndoJournal::Value& value) {
    Win32::UniqueRegistryKey handle;
    const LSTATUS opened = WinRegistry::TryOpenKey(HiveRoot(key.Hive), key.Path, KEY_SET_VALUE, handle);
    if (IsMissing(opened)) {
        return;
    }
    Base::ThrowIfFailed(opened, L"Failed to open registry key '" + key.Path + L"'");
    const std::wstring shown = value.Name.value_or(L"(Default)");
    if (value.Prior) {
        const auto& data = value.Prior->data;
        Base::ThrowIfFailed(
            WinRegistry::TrySetValue(handle.get(), NameOrNull(value.Name), value.Prior->type,
                                     data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size())),
            L"Failed to restore registry value '" + shown + L"'");
        return;
    }
    const LSTATUS deleted = WinRegistry::TryDeleteValue(handle.get(), NameOrNull(value.Name));
    if (deleted != ERROR_FILE_NOT_FOUND) {
        Base::ThrowIfFailed(deleted, L"Failed to delete registry value '" + shown + L"'");
    }
}

void DeleteCreatedKey(const RegistryUndoJournal::Key& key) {
    const HKEY root = HiveRoot(key.Hive);
    WinRegistry::KeyCounts counts;
    {
        const auto handle = WinRegistry::OpenKey(root, key.Path, KEY_READ);
        if (!handle) {
            return;
        }
        counts = WinRegistry::QueryKeyCounts(handle.get());
    }
    if (counts.subKeys == 0 && counts.values == 0) {
        WinRegistry::DeleteEmptySubKey(root, key.Path);
    } else {
        Logger::Warning(L"Kept the registry key '" + key.Path +
                        L"' while undoing a commit: it holds entries of others");
    }
}

}  // namespace

HKEY HiveRoot(Models::Registry::RegistryHiveType hive) noexcept {
    return hive == Models::Registry::RegistryHiveType::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

bool UndoAll(const RegistryUndoJournal& journal) noexcept {
    bool complete = true;
    const auto attempt = [&](const RegistryUndoJournal::Key& key, const auto& step) {
        try {
            step();
        } catch (...) {
            complete = false;
            try {
                Logger::Error(L"Could not undo a registry write in '" + key.Path + L"'", std::current_exception());
            } catch (...) {
            }
        }
    };
    for (auto value = journal.Values.rbegin(); value != journal.Values.rend(); ++value) {
        const auto& key = journal.Keys[value->Key];
        attempt(key, [&] { RestoreValue(key, *value); });
    }
    for (auto created = journal.CreatedKeys.rbegin(); created != journal.CreatedKeys.rend(); ++created) {
        const auto& key = journal.Keys[*created];
        attempt(key, [&] { DeleteCreatedKey(key); });
    }
    return complete;
}

}  // namespace Fenwix::Launcher::Payload
