#include "Launcher/Payload/RegistryTransactionManager.h"

#include <atomic>
#include <exception>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Win32/KernelTransaction.h"
#include "Launcher/Win32/Registry.h"

namespace Fenwix::Launcher::Payload {
namespace {

using Models::Registry::RegistryHiveType;
using Models::Registry::RegistryValueData;

void LogModeOnce(bool buffered) {
    static std::atomic<bool> loggedKernel{false};
    static std::atomic<bool> loggedBuffered{false};
    std::atomic<bool>& logged = buffered ? loggedBuffered : loggedKernel;
    if (logged.exchange(true)) {
        return;
    }
    Logging::Logger::Info(buffered ? L"Registry transactions: the system does not implement transacted registry "
                                     L"calls, so changes are kept until commit and then written with an undo journal"
                                   : L"Registry transactions: using the Kernel Transaction Manager");
}

HKEY GetHiveHandle(RegistryHiveType hive) {
    switch (hive) {
        case RegistryHiveType::CurrentUser:
            return HKEY_CURRENT_USER;
        case RegistryHiveType::LocalMachine:
            return HKEY_LOCAL_MACHINE;
    }
    throw Base::ArgumentRangeError(L"Unsupported registry hive type (Parameter 'registryHiveType')");
}

// UTF-16 little-endian, followed by the given number of NUL characters.
void AppendUtf16(std::vector<BYTE>& bytes, std::wstring_view text, int terminators) {
    for (const wchar_t character : text) {
        bytes.push_back(static_cast<BYTE>(character & 0xFF));
        bytes.push_back(static_cast<BYTE>((character >> 8) & 0xFF));
    }
    bytes.insert(bytes.end(), static_cast<std::size_t>(terminators) * 2, BYTE{0});
}

template <class Integer>
std::vector<BYTE> LittleEndian(Integer value) {
    std::vector<BYTE> bytes(sizeof(Integer));
    auto bits = static_cast<std::make_unsigned_t<Integer>>(value);
    for (auto& byte : bytes) {
        byte = static_cast<BYTE>(bits & 0xFF);
        bits = static_cast<decltype(bits)>(bits >> 8);
    }
    return bytes;
}

template <class Data>
const Data& DataAs(const RegistryValueData& data, std::int32_t valueKind) {
    if (const auto* typed = std::get_if<Data>(&data)) {
        return *typed;
    }
    throw Base::InvalidCastError(L"The data does not fit the registry value type " + std::to_wstring(valueKind));
}

// The bytes the registry stores for data of the type.
std::vector<BYTE> ConvertToBytes(const RegistryValueData& data, std::int32_t valueKind) {
    std::vector<BYTE> bytes;
    switch (valueKind) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            AppendUtf16(bytes, DataAs<std::wstring>(data, valueKind), 1);
            return bytes;
        case REG_BINARY: {
            const auto& binary = DataAs<std::vector<std::uint8_t>>(data, valueKind);
            return {binary.begin(), binary.end()};
        }
        case REG_DWORD:
            return LittleEndian(DataAs<std::int32_t>(data, valueKind));
        case REG_MULTI_SZ: {
            // The items joined by one NUL, then two NULs: an empty list is two NULs as well.
            const auto& items = DataAs<std::vector<std::wstring>>(data, valueKind);
            for (std::size_t i = 0; i < items.size(); ++i) {
                AppendUtf16(bytes, items[i], i + 1 < items.size() ? 1 : 0);
            }
            AppendUtf16(bytes, {}, 2);
            return bytes;
        }
        case REG_QWORD:
            return LittleEndian(DataAs<std::int64_t>(data, valueKind));
        default:
            throw Base::ArgumentRangeError(L"Unsupported registry value kind (Parameter 'valueKind')");
    }
}

std::wstring ValueText(const std::optional<std::wstring>& name) { return name.value_or(L"(Default)"); }

// Called while the failure is being handled.
void LogDisposeFailure() noexcept {
    try {
        Logging::Logger::Warning(L"Failed to rollback transaction during dispose: " +
                                 Base::ExceptionExtensions::CurrentMessage());
    } catch (...) {
    }
}

const wchar_t* NameOrNull(const std::optional<std::wstring>& name) { return name ? name->c_str() : nullptr; }

}  // namespace

RegistryTransactionManager::RegistryTransactionManager() {
    const DWORD status = Win32::KernelTransaction::Create(transactionHandle_);
    if (status == ERROR_CALL_NOT_IMPLEMENTED) {
        UseBuffer();
    } else if (status != ERROR_SUCCESS) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(status), L"Failed to create registry transaction");
    }
}

RegistryTransactionManager::~RegistryTransactionManager() { Dispose(); }

void RegistryTransactionManager::ThrowIfDisposed() const {
    if (isDisposed_) {
        throw Base::ObjectDisposedError(L"Cannot access a disposed object. Object name: 'RegistryTransactionManager'");
    }
}

void RegistryTransactionManager::UseBuffer() {
    buffer_.emplace();
    LogModeOnce(true);
}

RegistryTransactionManager::KeyHandle RegistryTransactionManager::OpenOrCreateKeyTransacted(
    RegistryHiveType registryHiveType, const std::wstring& keyPath) {
    ThrowIfDisposed();
    const HKEY root = GetHiveHandle(registryHiveType);
    KeyHandle handle;
    if (!buffer_) {
        const LSTATUS status =
            Win32::KernelTransaction::CreateKey(root, keyPath, transactionHandle_.get(), handle.key_);
        if (status == ERROR_SUCCESS) {
            openedTransactedKey_ = true;
            LogModeOnce(false);
            return handle;
        }
        // Switching is only sound while nothing has been written inside the kernel transaction.
        if (status != ERROR_CALL_NOT_IMPLEMENTED || openedTransactedKey_) {
            Base::ThrowWin32Error(status, L"Failed to create or open registry key '" + keyPath + L"'");
        }
        UseBuffer();
    }
    handle.bufferedKey_ = buffer_->OpenOrCreateKey(registryHiveType, keyPath);
    return handle;
}

void RegistryTransactionManager::SetValueTransacted(KeyHandle& key, const std::optional<std::wstring>& valueName,
                                                    const RegistryValueData& data, std::int32_t valueKind) {
    ThrowIfDisposed();
    std::vector<BYTE> bytes = ConvertToBytes(data, valueKind);
    if (key.bufferedKey_) {
        buffer_->SetValue(*key.bufferedKey_, valueName, static_cast<DWORD>(valueKind), std::move(bytes));
        return;
    }
    const LSTATUS status =
        Win32::Registry::TrySetValue(key.key_.get(), NameOrNull(valueName), static_cast<DWORD>(valueKind), bytes.data(),
                                     static_cast<DWORD>(bytes.size()));
    if (status != ERROR_SUCCESS) {
        Base::ThrowWin32Error(status, L"Failed to set registry value '" + ValueText(valueName) + L"'");
    }
}

void RegistryTransactionManager::DeleteValueTransacted(KeyHandle& key, const std::optional<std::wstring>& valueName) {
    ThrowIfDisposed();
    if (key.bufferedKey_) {
        buffer_->DeleteValue(*key.bufferedKey_, valueName);
        return;
    }
    const LSTATUS status = Win32::Registry::TryDeleteValue(key.key_.get(), NameOrNull(valueName));
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        Base::ThrowWin32Error(status, L"Failed to delete registry value '" + ValueText(valueName) + L"'");
    }
}

void RegistryTransactionManager::Commit(const BeforeCommit& beforeCommit) {
    ThrowIfDisposed();
    if (isCommitted_) {
        return;
    }
    if (buffer_) {
        try {
            buffer_->Commit([&](const RegistryUndoJournal& journal) {
                if (beforeCommit) {
                    beforeCommit(&journal);
                }
            });
        } catch (const Base::Win32ContextException& error) {
            std::throw_with_nested(
                Base::Win32ContextException(error.ErrorCode(), L"Failed to commit registry transaction"));
        }
    } else {
        if (beforeCommit) {
            beforeCommit(nullptr);
        }
        if (const DWORD status = Win32::KernelTransaction::Commit(transactionHandle_.get()); status != ERROR_SUCCESS) {
            Base::ThrowWin32Error(static_cast<std::int32_t>(status), L"Failed to commit registry transaction");
        }
    }
    isCommitted_ = true;
}

void RegistryTransactionManager::Rollback() {
    ThrowIfDisposed();
    if (isCommitted_) {
        return;
    }
    if (buffer_) {
        buffer_->Discard();
    } else if (const DWORD status = Win32::KernelTransaction::Rollback(transactionHandle_.get());
               status != ERROR_SUCCESS) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(status), L"Failed to rollback registry transaction");
    }
}

void RegistryTransactionManager::Dispose() noexcept {
    if (isDisposed_) {
        return;
    }
    if (!isCommitted_) {
        try {
            Rollback();
        } catch (...) {
            LogDisposeFailure();
        }
    }
    transactionHandle_.reset();
    isDisposed_ = true;
}

}  // namespace Fenwix::Launcher::Payload
