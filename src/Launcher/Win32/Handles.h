#pragma once

#include <windows.h>

#include <combaseapi.h>

#include <atomic>
#include <utility>

namespace Fenwix::Launcher::Win32 {

// A move-only owner of one operating-system resource; Traits names its type, its empty value and
// the one function that releases it.
template <class Traits>
class UniqueResource {
public:
    using Type = typename Traits::Type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Type value) noexcept : value_(value) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~UniqueResource() { reset(); }

    [[nodiscard]] Type get() const noexcept { return value_; }
    [[nodiscard]] bool valid() const noexcept { return Traits::IsValid(value_); }
    explicit operator bool() const noexcept { return valid(); }

    // For out-parameters of creating calls: releases what is held and hands out the slot.
    [[nodiscard]] Type* put() noexcept {
        reset();
        return &value_;
    }
    [[nodiscard]] Type release() noexcept { return std::exchange(value_, Traits::Empty()); }
    void reset(Type value = Traits::Empty()) noexcept {
        Type old = std::exchange(value_, value);
        if (Traits::IsValid(old)) {
            Traits::Close(old);
        }
    }

private:
    Type value_ = Traits::Empty();
};

template <class T, auto CloseFunction>
struct PointerTraits {
    using Type = T;
    static Type Empty() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static void Close(Type value) noexcept { CloseFunction(value); }
};

// Kernel calls report "no handle" either as null or as INVALID_HANDLE_VALUE.
struct KernelHandleTraits {
    using Type = HANDLE;
    static Type Empty() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    static void Close(Type value) noexcept { ::CloseHandle(value); }
};

struct FindHandleTraits {
    using Type = HANDLE;
    static Type Empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Type value) noexcept { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    static void Close(Type value) noexcept { ::FindClose(value); }
};

inline void CloseRegistryKey(HKEY key) noexcept { ::RegCloseKey(key); }
inline void DeleteAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) noexcept { ::DeleteProcThreadAttributeList(list); }
template <class Interface>
void ReleaseComInterface(Interface* object) noexcept {
    object->Release();
}
inline void FreeLocalMemory(void* memory) noexcept { ::LocalFree(memory); }
inline void FreeTaskMemory(wchar_t* memory) noexcept { ::CoTaskMemFree(memory); }
inline void FreeSecurityIdentifier(PSID sid) noexcept { ::FreeSid(sid); }
// Stops the timer and waits for a callback still running before closing it, so that none runs after.
inline void CloseThreadpoolTimerWaiting(PTP_TIMER timer) noexcept {
    ::SetThreadpoolTimer(timer, nullptr, 0, 0);
    ::WaitForThreadpoolTimerCallbacks(timer, TRUE);
    ::CloseThreadpoolTimer(timer);
}

// The releasing calls of the user-session wrappers (UserSessions.h), which tests can watch.
namespace UserSessions {
void FreeSessionMemory(void* memory) noexcept;
void DestroyUserEnvironment(void* environment) noexcept;
void CloseSessionHandle(HANDLE handle) noexcept;
}  // namespace UserSessions

// Restart Manager sessions are numbered from 0, so "none" is a number no session gets.
namespace RestartManager {
DWORD EndSession(DWORD sessionHandle);
}  // namespace RestartManager
struct RestartSessionTraits {
    using Type = DWORD;
    static Type Empty() noexcept { return static_cast<DWORD>(-1); }
    static bool IsValid(Type value) noexcept { return value != Empty(); }
    static void Close(Type value) noexcept { RestartManager::EndSession(value); }
};

using UniqueHandle = UniqueResource<KernelHandleTraits>;
using UniqueFindHandle = UniqueResource<FindHandleTraits>;
using UniqueRegistryKey = UniqueResource<PointerTraits<HKEY, &CloseRegistryKey>>;
using UniqueLocalMemory = UniqueResource<PointerTraits<void*, &FreeLocalMemory>>;
// A text the shell or COM allocated (SHGetKnownFolderPath, for one).
using UniqueTaskString = UniqueResource<PointerTraits<wchar_t*, &FreeTaskMemory>>;
using UniqueSid = UniqueResource<PointerTraits<PSID, &FreeSecurityIdentifier>>;
using UniqueThreadpoolTimer = UniqueResource<PointerTraits<PTP_TIMER, &CloseThreadpoolTimerWaiting>>;
// Deletes the list's contents; its memory belongs to whoever allocated it.
using UniqueAttributeList = UniqueResource<PointerTraits<LPPROC_THREAD_ATTRIBUTE_LIST, &DeleteAttributeList>>;
template <class Interface>
using UniqueComPointer = UniqueResource<PointerTraits<Interface*, &ReleaseComInterface<Interface>>>;
// Memory that WTSEnumerateSessionsW returned, a user's environment block, and the tokens and process
// handles of a start in another session.
using UniqueSessionMemory = UniqueResource<PointerTraits<void*, &UserSessions::FreeSessionMemory>>;
using UniqueEnvironmentBlock = UniqueResource<PointerTraits<void*, &UserSessions::DestroyUserEnvironment>>;
using UniqueSessionHandle = UniqueResource<PointerTraits<HANDLE, &UserSessions::CloseSessionHandle>>;
using UniqueRestartSession = UniqueResource<RestartSessionTraits>;

// An owner of a kernel handle that threads may read and release at the same time: the handle leaves
// it through one atomic exchange, so it is released at most once.
class AtomicUniqueHandle {
public:
    AtomicUniqueHandle() noexcept = default;
    explicit AtomicUniqueHandle(UniqueHandle handle) noexcept : value_(handle.release()) {}
    AtomicUniqueHandle(const AtomicUniqueHandle&) = delete;
    AtomicUniqueHandle& operator=(const AtomicUniqueHandle&) = delete;
    ~AtomicUniqueHandle() { Take().reset(); }

    // The handle as it is now, still owned here; null once taken.
    [[nodiscard]] HANDLE Peek() const noexcept { return value_.load(); }
    // Hands the handle over and leaves null in its place.
    [[nodiscard]] UniqueHandle Take() noexcept { return UniqueHandle(value_.exchange(nullptr)); }

private:
    std::atomic<HANDLE> value_{nullptr};
};

}  // namespace Fenwix::Launcher::Win32
