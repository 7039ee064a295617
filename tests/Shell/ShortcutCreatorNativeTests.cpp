#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <optional>
#include <thread>

#include "Launcher/Base/Errors.h"
#include "Launcher/Shell/ShortcutCreatorNative.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/ShortcutTestSupport.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Shell {
namespace {

using namespace Tests;

struct ApartmentCase {
    std::string label;
    // The apartment the thread is in before the call; none: no COM on the thread yet.
    std::optional<COINIT> before;
    // What entering that apartment again answers after the call: S_OK when the thread was left
    // without COM, S_FALSE when COM stayed initialised.
    HRESULT reenteredAfter;
};

void PrintTo(const ApartmentCase& apartment, std::ostream* out) { *out << apartment.label; }

class NativeCreatorApartment : public ::testing::TestWithParam<ApartmentCase> {
protected:
    TemporaryDirectory sandbox_;
};

TEST_P(NativeCreatorApartment, WritesTheShortcutAndLeavesTheThreadAsItFoundIt) {
    const ApartmentCase& apartment = GetParam();
    const std::wstring target = Win32::JoinPath(TestBinaryDirectory(), L"NoVersionProgram.exe");
    const std::wstring shortcut = sandbox_.File(L"Tool.lnk");
    std::string failure;
    HRESULT reentered = E_FAIL;

    // A thread of its own, so that the test's main thread keeps its COM state.
    std::thread([&] {
        const COINIT model = apartment.before.value_or(COINIT_MULTITHREADED);
        if (apartment.before && ::CoInitializeEx(nullptr, *apartment.before) != S_OK) {
            failure = "cannot enter the apartment before the call";
            return;
        }
        try {
            Shell::ShortcutCreatorNative::CreateShortcut(shortcut, target, L"C:\\Work Folder", target, 3);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        reentered = ::CoInitializeEx(nullptr, model);
        ::CoUninitialize();
        if (apartment.before) {
            ::CoUninitialize();
        }
    }).join();

    ASSERT_EQ(failure, "");
    EXPECT_EQ(reentered, apartment.reenteredAfter);
    EXPECT_EQ(ReadShortcut(shortcut),
              (ShortcutContents{
                  .target = target, .workingDirectory = L"C:\\Work Folder", .iconPath = target, .iconIndex = 3}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativeCreatorApartment,
    ::testing::Values(ApartmentCase{"ThreadWithoutCom", std::nullopt, S_OK},
                      ApartmentCase{"ThreadInTheMultithreadedApartment", COINIT_MULTITHREADED, S_FALSE},
                      ApartmentCase{"ThreadInASingleThreadedApartment", COINIT_APARTMENTTHREADED, S_FALSE}),
    [](const auto& info) { return info.param.label; });

TEST(NativeCreator, SaveIntoAMissingFolderRaisesTheComFailure) {
    TemporaryDirectory sandbox;
    const std::wstring target = Win32::JoinPath(TestBinaryDirectory(), L"NoVersionProgram.exe");
    const std::wstring shortcut = sandbox.File(L"missing\\Tool.lnk");

    try {
        Shell::ShortcutCreatorNative::CreateShortcut(shortcut, target, TestBinaryDirectory(), target, 0);
        ADD_FAILURE() << "no error";
    } catch (const Base::WindowsError& error) {
        EXPECT_LT(error.ErrorCode(), 0) << "an HRESULT reporting failure";
        EXPECT_TRUE(error.Message().starts_with(L"Failed to save the shortcut '" + shortcut + L"': ")) << error.what();
    }
    EXPECT_FALSE(Win32::FileExists(shortcut));
}

}  // namespace
}  // namespace Fenwix::Launcher::Shell
