#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/Base/ParallelWork.h"

namespace Fenwix::Launcher::Base {
namespace {

constexpr unsigned kThreads = 4;

// One slot per index: the thread that did the work and whether it had finished when done saw it.
struct Slots {
    explicit Slots(std::size_t count) : finished(count), threads(count) {}
    // Atomic because done may read a flag that another thread wrote. Atomics cannot be moved, so
    // the vector gets its full size in the constructor and can never grow.
    std::vector<std::atomic<bool>> finished;
    // Plain values suffice: each work call writes only its own element, and the test reads them
    // after the run.
    std::vector<DWORD> threads;
};

TEST(ParallelWork, EveryIndexIsWorkedOnceAndHandedOverInOrderAfterItsWork) {
    constexpr std::size_t kCount = 500;
    Slots slots(kCount);
    std::atomic<int> works = 0;
    std::vector<std::size_t> handed;
    std::vector<bool> finishedWhenHanded;
    // The first index waits until a later one has finished, so that results do arrive out of order
    // wherever a second thread runs; on one processor the wait gives up and the work goes on.
    const HANDLE laterFinished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

    ParallelWork::RunInOrder(
        kCount, kThreads,
        [&](std::size_t index) {
            if (index == 0) {
                ::WaitForSingleObject(laterFinished, 5000);
            }
            slots.threads[index] = ::GetCurrentThreadId();
            ++works;
            // Set as the last result of the work, so a hand-over that came too early would still
            // see false.
            slots.finished[index] = true;
            if (index == 3) {
                ::SetEvent(laterFinished);
            }
        },
        [&](std::size_t index) {
            handed.push_back(index);
            // Copies the flag at the moment of the hand-over; read after the run, it would be true
            // even for an index handed over too early.
            finishedWhenHanded.push_back(slots.finished[index]);
            return true;
        });
    ::CloseHandle(laterFinished);

    EXPECT_EQ(works, static_cast<int>(kCount));
    ASSERT_EQ(handed.size(), kCount);
    for (std::size_t index = 0; index < kCount; ++index) {
        EXPECT_EQ(handed[index], index);
        EXPECT_TRUE(finishedWhenHanded[index]) << index;
    }
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_NE(slots.threads.front(), ::GetCurrentThreadId()) << "the work runs on threads of its own";
    }
}

TEST(ParallelWork, AFailingWorkReachesTheCallerAtItsPlaceAndNothingLaterBegins) {
    constexpr std::size_t kCount = 400;
    constexpr std::size_t kFailing = 100;
    std::atomic<std::size_t> highestBegun = 0;
    std::vector<std::size_t> handed;

    EXPECT_THROW(ParallelWork::RunInOrder(
                     kCount, kThreads,
                     [&](std::size_t index) {
                         // Raises the shared maximum without a lock. With 7 stored and index 9,
                         // the exchange stores 9 but leaves seen at 7; the next round fails, loads
                         // 9 into seen and ends the loop. A thread with a smaller index leaves the
                         // maximum alone.
                         for (std::size_t seen = highestBegun; index > seen;) {
                             highestBegun.compare_exchange_weak(seen, index);
                         }
                         if (index == kFailing) {
                             throw std::runtime_error("work failed");
                         }
                     },
                     [&](std::size_t index) {
                         handed.push_back(index);
                         return true;
                     }),
                 std::runtime_error);

    // Indexes 0 to 99 make 100 entries. The check is fatal because back() on an empty vector is
    // undefined.
    ASSERT_EQ(handed.size(), kFailing) << "every index before the failure is handed over, none after it";
    EXPECT_EQ(handed.back(), kFailing - 1);
    // The work runs at most the window ahead of the index being handed over.
    const std::size_t begun = highestBegun;
    EXPECT_LE(begun, kFailing + ParallelWork::kWindowPerThread * kThreads);
}

TEST(ParallelWork, DoneSayingStopOrThrowingEndsTheWorkAndJoinsTheThreads) {
    // Both endings stop at index 50: done returns false there in the first round and throws in the
    // second.
    for (const bool throwing : {false, true}) {
        constexpr std::size_t kCount = 400;
        std::atomic<int> running = 0;
        std::atomic<int> works = 0;
        std::size_t handed = 0;
        const auto run = [&] {
            ParallelWork::RunInOrder(
                kCount, kThreads,
                [&](std::size_t) {
                    // Up on entry and down on exit, so a value other than 0 after the return would
                    // mean a work call was still under way.
                    ++running;
                    ++works;
                    --running;
                },
                [&](std::size_t index) {
                    ++handed;
                    if (index == 50 && throwing) {
                        throw std::runtime_error("done failed");
                    }
                    return index < 50;
                });
        };
        if (throwing) {
            EXPECT_THROW(run(), std::runtime_error);
        } else {
            run();
        }

        // Indexes 0 to 50 reach done, the stopping one included, which makes 51 in both rounds.
        EXPECT_EQ(handed, 51u) << throwing;
        EXPECT_LE(works, static_cast<int>(51 + ParallelWork::kWindowPerThread * kThreads)) << throwing;
        EXPECT_EQ(running, 0) << "every thread has ended its work when RunInOrder returns";
        const int worksAfterReturn = works;
        ::Sleep(50);
        EXPECT_EQ(works, worksAfterReturn) << "no work goes on afterwards";
    }
}

// How one run of the stress below ends its work early.
enum class EarlyEnd { WorkThrows, DoneThrows, DoneSaysStop };

// Runs one early-ending RunInOrder on a thread of its own and waits for it within a bound, so that a
// hang fails the test instead of stalling the run. A run that hangs is left behind on purpose: what it
// uses is shared with it, not taken from this frame.
bool EndsWithinBound(std::size_t count, unsigned threads, std::size_t position, EarlyEnd how, DWORD boundMs) {
    struct Run {
        HANDLE finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    };
    auto run = std::make_shared<Run>();
    std::thread runner([run, count, threads, position, how] {
        try {
            ParallelWork::RunInOrder(
                count, threads,
                [&](std::size_t index) {
                    if (how == EarlyEnd::WorkThrows && index == position) {
                        throw std::runtime_error("work failed");
                    }
                },
                [&](std::size_t index) {
                    if (how == EarlyEnd::DoneThrows && index == position) {
                        throw std::runtime_error("done failed");
                    }
                    return how != EarlyEnd::DoneSaysStop || index != position;
                });
        } catch (const std::runtime_error&) {
        }
        ::SetEvent(run->finished);
    });
    const bool ended = ::WaitForSingleObject(run->finished, boundMs) == WAIT_OBJECT_0;
    if (ended) {
        runner.join();
        ::CloseHandle(run->finished);
    } else {
        runner.detach();
    }
    return ended;
}

TEST(ParallelWork, ThousandsOfEarlyEndsAtEveryPositionOnOneToEightThreadsEachEndWithinTheirBound) {
    constexpr std::size_t kCount = 100;
    constexpr DWORD kBoundMs = 10000;
    for (unsigned threads = 1; threads <= 8; ++threads) {
        for (const EarlyEnd how : {EarlyEnd::WorkThrows, EarlyEnd::DoneThrows, EarlyEnd::DoneSaysStop}) {
            for (std::size_t position = 0; position < kCount; ++position) {
                ASSERT_TRUE(EndsWithinBound(kCount, threads, position, how, kBoundMs))
                    << "RunInOrder still running after " << kBoundMs << " ms: " << threads << " threads, end at "
                    << position << ", kind " << static_cast<int>(how);
            }
        }
    }
}

TEST(ParallelWork, NothingToDoCallsNothingAndOneThreadKeepsTheOrderToo) {
    ParallelWork::RunInOrder(
        0, kThreads, [](std::size_t) { FAIL() << "no work"; }, [](std::size_t) { return true; });

    std::vector<std::size_t> worked;
    std::vector<std::size_t> handed;
    // With a single thread the work callback can fill a plain vector without a lock, and the work
    // order itself becomes predictable.
    ParallelWork::RunInOrder(
        5, 1, [&](std::size_t index) { worked.push_back(index); },
        [&](std::size_t index) {
            handed.push_back(index);
            return true;
        });
    EXPECT_EQ(worked, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(handed, worked);
}

}  // namespace
}  // namespace Fenwix::Launcher::Base
