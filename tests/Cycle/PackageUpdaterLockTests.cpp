#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures/UpdateFixtures.h"
#include "Launcher/Base/Errors.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Program.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/Seams.h"

namespace Fenwix::Launcher::Tests {
namespace {

namespace PackageUpdater = Cycle::PackageUpdater;
using namespace UpdateFixtures;

// Another process's cycle, as far as the lock shows it: a program holding the lock file open.
// The clock is a stand-in: every pause moves it on at once, so a wait of minutes takes none.
class CycleLockTest : public UpdateServiceTest {
protected:
    void SetUp() override {
        UpdateServiceTest::SetUp();
        Seams::ClockHooks hooks;
        hooks.monotonicMilliseconds = [this] { return now_; };
        hooks.sleep = [this](std::uint32_t milliseconds) {
            sleeps_.push_back(milliseconds);
            now_ += milliseconds;
            if (releaseAfterSleeps_ && sleeps_.size() == *releaseAfterSleeps_) {
                holder_.reset();
            }
        };
        clock_.emplace(std::move(hooks));
    }
    void TearDown() override {
        holder_.reset();
        clock_.reset();
        UpdateServiceTest::TearDown();
    }

    void HoldTheLockElsewhere() {
        WriteTextFile(PackageUpdater::CycleLockPath(), "");
        holder_ = std::make_unique<HeldFile>(PackageUpdater::CycleLockPath(), L"none");
        ASSERT_TRUE(holder_->Holding());
    }

    [[nodiscard]] std::uint64_t Slept() const {
        std::uint64_t total = 0;
        for (const auto milliseconds : sleeps_) {
            total += milliseconds;
        }
        return total;
    }

    std::uint64_t now_ = 1000;
    std::vector<std::uint32_t> sleeps_;
    std::optional<std::size_t> releaseAfterSleeps_;
    std::unique_ptr<HeldFile> holder_;
    std::optional<Seams::Clock> clock_;
};

constexpr std::uint32_t kFifteenMinutes = 15 * 60 * 1000;

TEST_F(CycleLockTest, OneHolderAtATimeAndFreeAgainOnceItIsLetGo) {
    auto first = PackageUpdater::AcquireCycleLock(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(PackageUpdater::AcquireCycleLock(0).has_value());
    first.reset();
    EXPECT_TRUE(PackageUpdater::AcquireCycleLock(0).has_value());
    EXPECT_TRUE(sleeps_.empty());
}

TEST_F(CycleLockTest, WhileAnotherProcessHoldsItTheWaitRunsOutThroughTheClockAndGivesUp) {
    HoldTheLockElsewhere();

    EXPECT_FALSE(PackageUpdater::AcquireCycleLock(0).has_value());
    EXPECT_TRUE(sleeps_.empty()) << "no wait was asked for";
    EXPECT_FALSE(PackageUpdater::AcquireCycleLock(kFifteenMinutes).has_value());

    EXPECT_EQ(Slept(), kFifteenMinutes);
    EXPECT_EQ(LogLinesWith("[INFO] Another update cycle is using '" + Narrow(CacheDirectory()) +
                           "', waiting up to 15 minutes for it to end")
                  .size(),
              1u);
}

TEST_F(CycleLockTest, IsTakenAsSoonAsTheOtherProcessLetsGo) {
    HoldTheLockElsewhere();
    releaseAfterSleeps_ = 3;

    EXPECT_TRUE(PackageUpdater::AcquireCycleLock(kFifteenMinutes).has_value());
    EXPECT_EQ(sleeps_.size(), 3u);
}

TEST_F(CycleLockTest, ALinkInTheLocksWayIsRefusedAndNothingIsCreatedThroughIt) {
    const TemporaryDirectory outside;
    WriteTextFile(outside.File(L"victim.txt"), "must stay");
    Win32::CreateDirectories(Win32::GetDirectoryName(CacheDirectory()));
    struct Case {
        std::string name;
        std::wstring link;
        std::wstring target;
    };
    const std::vector<Case> cases = {
        {"lock file", PackageUpdater::CycleLockPath(), outside.File(L"victim.txt")},
        {"its folder", Win32::GetDirectoryName(CacheDirectory()), outside.Path()},
    };
    for (const auto& c : cases) {
        if (c.name == "its folder") {
            DeleteTree(c.link);
        }
        const SymbolicLink link(c.link, c.target);

        EXPECT_THROW((void)PackageUpdater::AcquireCycleLock(0), Base::SecurityError) << c.name;

        EXPECT_EQ(ListFiles(outside.Path()), std::vector<std::wstring>{L"victim.txt"}) << c.name;
        EXPECT_EQ(ReadBinaryFile(outside.File(L"victim.txt")), "must stay") << c.name;
    }
}

TEST_F(CycleLockTest, UpdateModeWaitsItsBoundForAnotherCycleThenEndsWithExitCodeOne) {
    ServeRequiredPackages({});
    HoldTheLockElsewhere();

    EXPECT_EQ(Program::Main({L"--update"}), 1);

    EXPECT_EQ(Slept(), kFifteenMinutes);
    EXPECT_EQ(LogLinesWith("[ERROR] Error: another update cycle kept '" + Narrow(CacheDirectory()) +
                           "' busy for 15 minutes; no update was run")
                  .size(),
              1u);
    EXPECT_TRUE(RequestsTo(L"GET", L"/api/v1/package-config/current").empty());
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
