#include "Launcher/Win32/KernelTransaction.h"

#include <ktmw32.h>

namespace Fenwix::Launcher::Win32::KernelTransaction {
namespace {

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

DWORD SystemCreate(UniqueHandle& transaction) {
    ::SetLastError(ERROR_SUCCESS);
    transaction.reset(::CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
    if (transaction) {
        return ERROR_SUCCESS;
    }
    return FailureCode();
}

DWORD SystemCommit(HANDLE transaction) {
    ::SetLastError(ERROR_SUCCESS);
    return LastErrorUnless(::CommitTransaction(transaction));
}

DWORD SystemRollback(HANDLE transaction) {
    ::SetLastError(ERROR_SUCCESS);
    return LastErrorUnless(::RollbackTransaction(transaction));
}

LSTATUS SystemCreateKey(HKEY root, const std::wstring& path, HANDLE transaction, UniqueRegistryKey& key) {
    return ::RegCreateKeyTransactedW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                     key.put(), nullptr, transaction, nullptr);
}

}  // namespace

DWORD Create(UniqueHandle& transaction) { return FENWIX_SEAM_OR(CreateSeam, SystemCreate)(transaction); }

DWORD Commit(HANDLE transaction) { return FENWIX_SEAM_OR(CommitSeam, SystemCommit)(transaction); }

DWORD Rollback(HANDLE transaction) { return FENWIX_SEAM_OR(RollbackSeam, SystemRollback)(transaction); }

LSTATUS CreateKey(HKEY root, const std::wstring& path, HANDLE transaction, UniqueRegistryKey& key) {
    return FENWIX_SEAM_OR(CreateKeySeam, SystemCreateKey)(root, path, transaction, key);
}

}  // namespace Fenwix::Launcher::Win32::KernelTransaction
