#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Launcher/Models/Registry/RegistryHiveType.h"
#include "Launcher/Models/Registry/RegistryValueOperation.h"
#include "Launcher/Payload/BufferedRegistryTransaction.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Payload {

// One kernel transaction and the transacted registry writes made inside it, in HKEY_CURRENT_USER
// or HKEY_LOCAL_MACHINE, in the process's own (64-bit) view. Nothing written through it is
// visible before Commit; a transaction not committed is rolled back when the manager is disposed
// or destroyed.
//
// Where the system answers that transacted registry calls are not implemented, the manager keeps
// that transaction's writes in a BufferedRegistryTransaction instead, with the same contract as far
// as a program of its own can keep it; the kernel transaction stays the path wherever the system
// has it. Which of the two is in use is logged once per process.
class RegistryTransactionManager {
public:
    using SafeTransactionHandle = Win32::UniqueHandle;

    // An open key of the transaction; it is closed when the owner is destroyed.
    class KeyHandle {
    public:
        KeyHandle() = default;

    private:
        friend class RegistryTransactionManager;
        Win32::UniqueRegistryKey key_;
        std::optional<std::size_t> bufferedKey_;
    };

    // Raises Win32ContextException ("Failed to create registry transaction").
    RegistryTransactionManager();
    ~RegistryTransactionManager();
    RegistryTransactionManager(const RegistryTransactionManager&) = delete;
    RegistryTransactionManager& operator=(const RegistryTransactionManager&) = delete;

    // Creates the key with its missing parents, or opens it. ObjectDisposedError after Dispose,
    // ArgumentRangeError for another hive, Win32ContextException ("Failed to create or open registry
    // key '<path>'").
    [[nodiscard]] KeyHandle OpenOrCreateKeyTransacted(Models::Registry::RegistryHiveType registryHiveType,
                                                      const std::wstring& keyPath);
    // A missing name is the default value. InvalidCastError when the data does not fit the type,
    // ArgumentRangeError for a type other than the six of the payload format, Win32ContextException
    // ("Failed to set registry value '<name>'", "(Default)" for the default value).
    void SetValueTransacted(KeyHandle& key, const std::optional<std::wstring>& valueName,
                            const Models::Registry::RegistryValueData& data, std::int32_t valueKind);
    // A value that does not exist is no error. Win32ContextException ("Failed to delete registry
    // value '<name>'").
    void DeleteValueTransacted(KeyHandle& key, const std::optional<std::wstring>& valueName);

    // Called right before the commit makes the writes visible: with the undo journal of the buffered
    // form before its first write, with none before a kernel commit. An error it raises ends the
    // commit with nothing committed.
    using BeforeCommit = std::function<void(const RegistryUndoJournal*)>;

    // Nothing happens once committed. Win32ContextException ("Failed to commit registry
    // transaction"); the buffered form raises it with the failed write inside, after undoing.
    void Commit(const BeforeCommit& beforeCommit = {});
    // Nothing happens once committed. Win32ContextException ("Failed to rollback registry
    // transaction").
    void Rollback();
    // Rolls back what was not committed (a failure is only logged) and closes the transaction;
    // never raises, and a second call does nothing.
    void Dispose() noexcept;

    [[nodiscard]] bool IsCommitted() const noexcept { return isCommitted_; }
    [[nodiscard]] bool IsDisposed() const noexcept { return isDisposed_; }
    // True once the system has answered that transacted registry calls are not implemented.
    [[nodiscard]] bool IsBuffered() const noexcept { return buffer_.has_value(); }
    [[nodiscard]] const SafeTransactionHandle& TransactionHandle() const noexcept { return transactionHandle_; }

private:
    void ThrowIfDisposed() const;
    void UseBuffer();

    SafeTransactionHandle transactionHandle_;
    std::optional<BufferedRegistryTransaction> buffer_;
    bool openedTransactedKey_ = false;
    bool isCommitted_ = false;
    bool isDisposed_ = false;
};

}  // namespace Fenwix::Launcher::Payload
