/*
 * Ties COM initialization of a thread to an object's life, so construct and destroy it on the same
 * thread.
 */
#include "Launcher/Win32/Com.h"

#include <objbase.h>

#include "Launcher/Base/Win32ContextException.h"

namespace Fenwix::Launcher::Win32 {

MultithreadedApartment::MultithreadedApartment() {
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (result == RPC_E_CHANGED_MODE) {
        return;
    }
    Base::ThrowIfFailedHresult(result, L"Failed to initialize COM on this thread");
    // S_FALSE, for a thread already initialized this way, also needs its CoUninitialize.
    balance_ = true;
}

MultithreadedApartment::~MultithreadedApartment() {
    if (balance_) {
        ::CoUninitialize();
    }
}

}  // namespace Fenwix::Launcher::Win32
