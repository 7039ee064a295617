/*
 * Turns transaction calls and transacted key creation into plain error codes. Each function first
 * looks for its replacement in one process-wide set of hooks and calls Windows only when that
 * entry is empty.
 */
#include "Launcher/Win32/KernelTransaction.h"

#include <ktmw32.h>

namespace Fenwix::Launcher::Win32::KernelTransaction {
namespace {

Testing::Hooks& CurrentHooks() {
    static Testing::Hooks hooks;
    return hooks;
}

// A failed call that left no last-error value still answers a failure.
DWORD FailureCode() {
    // Has to run straight after the failed call, since a further Windows call may overwrite the
    // thread's value.
    const DWORD error = ::GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

// Callers clear the last-error value first: a stale 5 from earlier work would otherwise be
// reported for a failure that set no code, where ERROR_GEN_FAILURE is now returned.
DWORD LastErrorUnless(BOOL succeeded) { return succeeded ? ERROR_SUCCESS : FailureCode(); }

}  // namespace

DWORD Create(UniqueHandle& transaction) {
    if (CurrentHooks().create) {
        return CurrentHooks().create(transaction);
    }
    ::SetLastError(ERROR_SUCCESS);
    transaction.reset(::CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
    if (transaction) {
        return ERROR_SUCCESS;
    }
    return FailureCode();
}

DWORD Commit(HANDLE transaction) {
    if (CurrentHooks().commit) {
        return CurrentHooks().commit(transaction);
    }
    ::SetLastError(ERROR_SUCCESS);
    return LastErrorUnless(::CommitTransaction(transaction));
}

DWORD Rollback(HANDLE transaction) {
    if (CurrentHooks().rollback) {
        return CurrentHooks().rollback(transaction);
    }
    ::SetLastError(ERROR_SUCCESS);
    return LastErrorUnless(::RollbackTransaction(transaction));
}

LSTATUS CreateKey(HKEY root, const std::wstring& path, HANDLE transaction, UniqueRegistryKey& key) {
    if (CurrentHooks().createKey) {
        return CurrentHooks().createKey(root, path, transaction, key);
    }
    // The status is the return value itself, so no last-error handling is needed; whether the key
    // was created or opened is not reported.
    return ::RegCreateKeyTransactedW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                     key.put(), nullptr, transaction, nullptr);
}

namespace Testing {

// Replaces the whole set: a hook left empty here also drops the one set before.
void SetHooks(Hooks hooks) { CurrentHooks() = std::move(hooks); }

}  // namespace Testing

}  // namespace Fenwix::Launcher::Win32::KernelTransaction
