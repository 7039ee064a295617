#include "Launcher/Base/ParallelWork.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Fenwix::Launcher::Base::ParallelWork {
namespace {

unsigned ThreadCount(std::size_t count, unsigned maxThreads) {
    const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>({count, processors, maxThreads}));
}

// Threads that take the next index in turn, never more than a window ahead of the index being handed
// over, so that a stop wastes little work. The stop is a flag under the mutex with a plain condition
// variable: with this toolchain under Wine a wait woken by a jthread's stop token never wakes. The
// threads are the last member: they are stopped and joined before anything they use goes.
class Workers {
public:
    Workers(std::size_t count, unsigned maxThreads, const std::function<void(std::size_t)>& work)
        : end_(count), work_(work), finished_(count, 0), failures_(count) {
        const unsigned threads = ThreadCount(count, maxThreads);
        window_ = kWindowPerThread * threads;
        try {
            for (unsigned i = 0; i < threads; ++i) {
                threads_.emplace_back([this] { Work(); });
            }
        } catch (const std::system_error&) {
            // The threads that did start share the work; with none the caller's thread does it.
        }
    }

    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    ~Workers() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    // Waits for the index's work and passes on its exception.
    void Await(std::size_t index) {
        if (threads_.empty()) {
            work_(index);
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_[index] != 0; });
        if (failures_[index]) {
            std::rethrow_exception(failures_[index]);
        }
    }

    void HandedOver(std::size_t index) {
        {
            const std::lock_guard lock(mutex_);
            handedOver_ = index + 1;
        }
        changed_.notify_all();
    }

private:
    void Work() {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || next_ >= end_ || next_ < handedOver_ + window_; });
                if (stopping_ || next_ >= end_) {
                    return;
                }
                index = next_++;
            }
            std::exception_ptr failure;
            try {
                work_(index);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex_);
                if (failure && index < end_) {
                    // Nothing after a failure is ever handed over, so nothing after it begins.
                    end_ = index;
                }
                failures_[index] = std::move(failure);
                finished_[index] = 1;
            }
            changed_.notify_all();
        }
    }

    // Indices from here on do not begin: the count, or the first index whose work failed.
    std::size_t end_;
    const std::function<void(std::size_t)>& work_;
    std::vector<char> finished_;
    std::vector<std::exception_ptr> failures_;
    std::size_t window_ = 0;
    std::size_t next_ = 0;
    std::size_t handedOver_ = 0;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};

}  // namespace

void RunInOrder(std::size_t count, unsigned maxThreads, const std::function<void(std::size_t index)>& work,
                const std::function<bool(std::size_t index)>& done) {
    Workers workers(count, maxThreads, work);
    for (std::size_t index = 0; index < count; ++index) {
        workers.Await(index);
        if (!done(index)) {
            return;
        }
        workers.HandedOver(index);
    }
}

void RunAll(std::size_t count, unsigned maxThreads, const std::function<void(std::size_t index)>& work) {
    RunInOrder(count, maxThreads, work, [](std::size_t) { return true; });
}

}  // namespace Fenwix::Launcher::Base::ParallelWork
