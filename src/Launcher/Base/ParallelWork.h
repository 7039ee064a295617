#pragma once

#include <cstddef>
#include <functional>

namespace Fenwix::Launcher::Base::ParallelWork {

// How far the work may run ahead of the caller, per thread. A short window stalls the threads behind
// one long piece of work (two per thread cost a third of a package verification's speed, as
// scripts/bench-update's HashBenchmark shows); the window also bounds what a stop wastes.
constexpr std::size_t kWindowPerThread = 8;

// Runs work(index) for every index below count on up to maxThreads threads at once, and calls
// done(index) on the calling thread for each index in order, once its work has finished. The work runs
// at most kWindowPerThread indices per thread ahead of the index being handed over. An exception thrown by
// work reaches the caller at its index, in place of done; done returning false, or throwing, ends the
// work: what has not begun does not begin, and the threads are joined before RunInOrder returns. Once a
// work has failed no later index begins. Where no thread can be started the calling thread does the
// work itself.
void RunInOrder(std::size_t count, unsigned maxThreads, const std::function<void(std::size_t index)>& work,
                const std::function<bool(std::size_t index)>& done);

// RunInOrder with nothing to hand over: every index's work runs, and the first exception in index order
// ends the work and reaches the caller.
void RunAll(std::size_t count, unsigned maxThreads, const std::function<void(std::size_t index)>& work);

}  // namespace Fenwix::Launcher::Base::ParallelWork
