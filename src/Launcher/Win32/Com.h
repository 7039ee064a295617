#pragma once

namespace Fenwix::Launcher::Win32 {

// Enters the multithreaded COM apartment on the calling thread for the life of the object and leaves
// it again at the end. A thread that already lives in another apartment (RPC_E_CHANGED_MODE) is used
// as it is and left untouched; any other failure raises Win32ContextException with the HRESULT.
class MultithreadedApartment {
public:
    MultithreadedApartment();
    ~MultithreadedApartment();
    MultithreadedApartment(const MultithreadedApartment&) = delete;
    MultithreadedApartment& operator=(const MultithreadedApartment&) = delete;

private:
    bool balance_ = false;
};

}  // namespace Fenwix::Launcher::Win32
