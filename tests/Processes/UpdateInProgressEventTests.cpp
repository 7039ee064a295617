#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/Base/Text.h"
#include "Launcher/Processes/UpdateInProgressEvent.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Handles.h"
#include "Support/EventWatcher.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Processes {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Tests::Narrow;

std::wstring EventNameFor(const std::wstring& packageId) { return L"Fenwix-Launcher-UpdateInProgress-" + packageId; }

// An open handle to the named event as another program would take it; invalid when there is none.
Win32::UniqueHandle OpenByName(const std::wstring& name) {
    return Win32::UniqueHandle(::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str()));
}

bool IsSignalled(HANDLE event) { return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

using Watcher = Tests::EventWatcher;

class UpdateInProgressEventTest : public Tests::LauncherStateTest {
protected:
    const std::wstring packageId_ = Tests::UniqueObjectName(L"tool-");
    const std::wstring name_ = EventNameFor(packageId_);
};

TEST_F(UpdateInProgressEventTest, CreatesTheNamedEventUnsignalledUntilCompleted) {
    const auto event = Processes::UpdateInProgressEvent::Create(packageId_, Models::InstallationType::PerUser);

    ASSERT_EQ(event->EventName(), name_);
    ASSERT_NE(event->EventHandle(), nullptr);
    const Win32::UniqueHandle seenFromOutside = OpenByName(name_);
    ASSERT_TRUE(seenFromOutside.valid());
    EXPECT_FALSE(IsSignalled(seenFromOutside.get()));

    event->Complete();
    EXPECT_TRUE(IsSignalled(seenFromOutside.get()));
    EXPECT_TRUE(IsSignalled(seenFromOutside.get())) << "manual reset: it stays set";
    event->Dispose();
    EXPECT_TRUE(event->IsDisposed());
    EXPECT_EQ(event->EventHandle(), nullptr);
}

TEST_F(UpdateInProgressEventTest, NoEventForVirtualizedInstallationsOrBlankIds) {
    struct Case {
        std::optional<std::wstring> packageId;
        Models::InstallationType type;
    };
    for (const Case& inert :
         {Case{packageId_, Models::InstallationType::Virtualized},
          Case{std::nullopt, Models::InstallationType::PerUser}, Case{L"", Models::InstallationType::MachineWide},
          Case{L" \t ", Models::InstallationType::PerUser}}) {
        SCOPED_TRACE(Narrow(inert.packageId.value_or(L"(none)")));
        const auto event = Processes::UpdateInProgressEvent::Create(inert.packageId, inert.type);

        EXPECT_EQ(event->EventName(), std::nullopt);
        EXPECT_EQ(event->EventHandle(), nullptr);
        EXPECT_FALSE(OpenByName(EventNameFor(inert.packageId.value_or(L""))).valid());
        event->Complete();
        event->Dispose();
        event->Dispose();
    }
    EXPECT_THAT(Tests::ReadTodaysLog(), Not(HasSubstr("update-in-progress event")));
}

TEST_F(UpdateInProgressEventTest, EventLeftSetByAnEarlierUpdateShowsARunningUpdateAgain) {
    const Win32::UniqueHandle earlier(::CreateEventW(nullptr, TRUE, TRUE, name_.c_str()));
    ASSERT_TRUE(IsSignalled(earlier.get()));

    const auto event = Processes::UpdateInProgressEvent::Create(packageId_, Models::InstallationType::PerUser);

    EXPECT_NE(event->EventHandle(), nullptr);
    EXPECT_FALSE(IsSignalled(earlier.get()));
    event->Complete();
    EXPECT_TRUE(IsSignalled(earlier.get()));
}

TEST_F(UpdateInProgressEventTest, NameHeldByAnotherKindOfObjectLeavesTheUpdateWithoutEvent) {
    const Win32::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name_.c_str()));
    ASSERT_TRUE(mutex.valid());

    const auto event = Processes::UpdateInProgressEvent::Create(packageId_, Models::InstallationType::PerUser);

    EXPECT_EQ(event->EventHandle(), nullptr);
    EXPECT_EQ(event->EventName(), std::nullopt);
    EXPECT_THAT(Tests::ReadTodaysLog(),
                HasSubstr("[WARNING] Failed to create update-in-progress event '" + Narrow(name_) +
                          "': Win32ContextException: Failed to create event '" + Narrow(name_) + "': "));
    event->Complete();
    event->Dispose();
}

TEST_F(UpdateInProgressEventTest, WatcherInAnotherProcessWakesWhenTheUpdateEnds) {
    const auto event = Processes::UpdateInProgressEvent::Create(packageId_, Models::InstallationType::PerUser);
    Watcher watcher(name_);
    ASSERT_TRUE(watcher.Watching());
    EXPECT_EQ(watcher.ExitCodeWithin(300), std::nullopt) << "still waiting while the update runs";

    event->Complete();
    event->Dispose();

    EXPECT_EQ(watcher.ExitCodeWithin(30000), 0u);
}

TEST_F(UpdateInProgressEventTest, CompleteAfterDisposeSetsNothing) {
    const auto event = Processes::UpdateInProgressEvent::Create(packageId_, Models::InstallationType::PerUser);
    Watcher watcher(name_);
    ASSERT_TRUE(watcher.Watching());
    const Win32::UniqueHandle seenFromOutside = OpenByName(name_);

    event->Dispose();
    event->Complete();

    EXPECT_FALSE(IsSignalled(seenFromOutside.get()));
    EXPECT_EQ(watcher.ExitCodeWithin(300), std::nullopt);
}

TEST_F(UpdateInProgressEventTest, ConcurrentDisposeClosesTheHandleOnce) {
    for (int round = 0; round < 20; ++round) {
        const auto event = Processes::UpdateInProgressEvent::Create(packageId_, Models::InstallationType::PerUser);
        ASSERT_NE(event->EventHandle(), nullptr);
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 8; ++thread) {
            threads.emplace_back([&event] {
                event->Complete();
                event->Dispose();
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(event->EventHandle(), nullptr);
        EXPECT_FALSE(OpenByName(name_).valid()) << "the only handle is closed, so the event is gone";
    }
    EXPECT_THAT(Tests::ReadTodaysLog(), Not(HasSubstr("Failed to dispose update-in-progress event")));
}

TEST_F(UpdateInProgressEventTest, LettingTheInstanceGoEndsTheUpdateForAWatcher) {
    auto event = Processes::UpdateInProgressEvent::Create(packageId_, Models::InstallationType::PerUser);
    Watcher watcher(name_);
    ASSERT_TRUE(watcher.Watching());

    event.reset();

    EXPECT_EQ(watcher.ExitCodeWithin(30000), 0u) << "set before the handle is closed";
}

TEST_F(UpdateInProgressEventTest, DestroyingWithoutDisposeReleasesTheEvent) {
    Processes::UpdateInProgressEvent::Create(packageId_, Models::InstallationType::PerUser).reset();

    EXPECT_FALSE(OpenByName(name_).valid());
}

}  // namespace
}  // namespace Fenwix::Launcher::Processes
