#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Payload/RegistryTransactionManager.h"
#include "Launcher/Win32/KernelTransaction.h"
#include "Launcher/Win32/Registry.h"
#include "Registry/RegistryTestSupport.h"
#include "Support/LauncherServiceTest.h"
#include "Support/Seams.h"

namespace Fenwix::Launcher::Payload {
namespace {

using Models::Registry::RegistryHiveType;
using Models::Registry::RegistryValueData;
using Tests::Narrow;
namespace WinRegistry = Win32::Registry;

const std::wstring kRoot = L"Software\\FenwixTransactionTest";
const std::wstring kMachineRoot = L"SOFTWARE\\Fenwix\\TransactionTest";
// ERROR_TRANSACTION_NOT_ACTIVE, which the MinGW headers lack.
constexpr DWORD kTransactionNotActive = 6701;
const std::string kKernelLine = "[INFO] Registry transactions: using the Kernel Transaction Manager";
const std::string kBufferedLine =
    "[INFO] Registry transactions: the system does not implement transacted registry calls, so changes are kept "
    "until commit and then written with an undo journal";

std::wstring Key(std::wstring_view path) { return kRoot + L"\\" + std::wstring(path); }

// Asks the platform itself, as the manager does (Wine answers "not implemented").
bool SystemHasTransactedRegistry() {
    Win32::UniqueHandle transaction;
    if (Win32::KernelTransaction::Create(transaction) != ERROR_SUCCESS) {
        return false;
    }
    Win32::UniqueRegistryKey key;
    return Win32::KernelTransaction::CreateKey(HKEY_CURRENT_USER, Key(L"Probe"), transaction.get(), key) !=
           ERROR_CALL_NOT_IMPLEMENTED;
}

std::optional<WinRegistry::RawValue> Stored(const std::wstring& path, const std::wstring& name) {
    const auto key = WinRegistry::OpenKey(HKEY_CURRENT_USER, path);
    return key ? WinRegistry::QueryValue(key.get(), name) : std::nullopt;
}

std::string Hex(const std::vector<BYTE>& bytes) {
    std::string text;
    for (const BYTE byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof(pair), "%02X ", byte);
        text += pair;
    }
    return text;
}

// "type: bytes", or "absent".
std::string Describe(const std::optional<WinRegistry::RawValue>& value) {
    return value ? std::to_string(value->type) + ": " + Hex(value->data) : "absent";
}

void WriteRaw(const std::wstring& path, const std::wstring& name, DWORD type, std::vector<BYTE> data) {
    const auto key = WinRegistry::CreateKey(HKEY_CURRENT_USER, path);
    WinRegistry::WriteValue(key.get(), name, {type, std::move(data)});
}

class RegistryTransaction : public Tests::LauncherServiceTest {
protected:
    void SetUp() override {
        LauncherServiceTest::SetUp();
        WinRegistry::DeleteTree(HKEY_CURRENT_USER, kRoot);
        WinRegistry::DeleteTree(HKEY_LOCAL_MACHINE, kMachineRoot);
    }
    void TearDown() override {
        WinRegistry::DeleteTree(HKEY_CURRENT_USER, kRoot);
        WinRegistry::DeleteTree(HKEY_LOCAL_MACHINE, kMachineRoot);
        LauncherServiceTest::TearDown();
    }

    static void Set(RegistryTransactionManager& manager, const std::wstring& path,
                    const std::optional<std::wstring>& name, const RegistryValueData& data, std::int32_t kind) {
        auto key = manager.OpenOrCreateKeyTransacted(RegistryHiveType::CurrentUser, path);
        manager.SetValueTransacted(key, name, data, kind);
    }
};

// --- Against the real registry, in whichever form the system gives ---

TEST_F(RegistryTransaction, WritesWaitForTheCommitAndTheBufferIsUsedOnlyWhereTheSystemSaysNotImplemented) {
    const bool transacted = SystemHasTransactedRegistry();
    {
        RegistryTransactionManager manager;
        EXPECT_TRUE(manager.TransactionHandle().valid());
        Set(manager, Key(L"A\\B"), L"v", std::wstring(L"x"), REG_SZ);
        EXPECT_EQ(manager.IsBuffered(), !transacted);
        EXPECT_FALSE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, kRoot)) << "nothing is written before the commit";
        manager.Commit();
        EXPECT_TRUE(manager.IsCommitted());
    }
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, Key(L"A\\B"), L"v"), L"x");
    RegistryTransactionManager second;
    Set(second, Key(L"C"), L"v", 1, REG_DWORD);
    second.Commit();
    EXPECT_EQ(LogLinesWith(transacted ? kKernelLine : kBufferedLine).size(), 1u)
        << "the mode is logged once per process";
}

struct TypeCase {
    const char* name;
    RegistryValueData data;
    std::int32_t kind;
    std::string bytes;
};

TEST_F(RegistryTransaction, CommitWritesTheSixTypesInTheFormsTheRegistryStores) {
    const std::vector<TypeCase> cases = {
        {"text", std::wstring(L"A\u00E9"), REG_SZ, "41 00 E9 00 00 00 "},
        {"empty text", std::wstring(), REG_SZ, "00 00 "},
        {"expandable", std::wstring(L"%X%"), REG_EXPAND_SZ, "25 00 58 00 25 00 00 00 "},
        {"binary", std::vector<std::uint8_t>{1, 2, 0xFF}, REG_BINARY, "01 02 FF "},
        {"empty binary", std::vector<std::uint8_t>{}, REG_BINARY, ""},
        {"dword", std::int32_t{-1}, REG_DWORD, "FF FF FF FF "},
        {"dword small", std::int32_t{10}, REG_DWORD, "0A 00 00 00 "},
        {"list", std::vector<std::wstring>{L"a", L"b"}, REG_MULTI_SZ, "61 00 00 00 62 00 00 00 00 00 "},
        {"empty list", std::vector<std::wstring>{}, REG_MULTI_SZ, "00 00 00 00 "},
        {"qword", std::int64_t{0x1122334455667788}, REG_QWORD, "88 77 66 55 44 33 22 11 "},
    };
    RegistryTransactionManager manager;
    for (const auto& c : cases) {
        Set(manager, Key(L"Types"), Tests::Widen(c.name), c.data, c.kind);
    }
    Set(manager, Key(L"Types"), std::nullopt, std::wstring(L"d"), REG_SZ);
    manager.Commit();
    for (const auto& c : cases) {
        EXPECT_EQ(Describe(Stored(Key(L"Types"), Tests::Widen(c.name))), std::to_string(c.kind) + ": " + c.bytes)
            << c.name;
    }
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, Key(L"Types"), L""), L"d");
}

TEST_F(RegistryTransaction, ATransactionNotCommittedLeavesTheRegistryAsItWas) {
    const std::vector<std::pair<const char*, std::function<void(RegistryTransactionManager&)>>> endings = {
        {"dispose", [](RegistryTransactionManager& manager) { manager.Dispose(); }},
        {"rollback, then dispose",
         [](RegistryTransactionManager& manager) {
             manager.Rollback();
             manager.Dispose();
         }},
        {"destruction", [](RegistryTransactionManager&) {}},
    };
    for (const auto& [name, end] : endings) {
        Tests::WriteRegistryString(HKEY_CURRENT_USER, Key(L"Existing"), L"keep", L"old");
        Tests::WriteRegistryString(HKEY_CURRENT_USER, Key(L"Existing"), L"doomed", L"still here");
        {
            RegistryTransactionManager manager;
            Set(manager, Key(L"Existing"), L"keep", std::wstring(L"new"), REG_SZ);
            Set(manager, Key(L"New\\Deeper"), L"v", 1, REG_DWORD);
            auto key = manager.OpenOrCreateKeyTransacted(RegistryHiveType::CurrentUser, Key(L"Existing"));
            manager.DeleteValueTransacted(key, L"doomed");
            end(manager);
        }
        EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, Key(L"Existing"), L"keep"), L"old") << name;
        EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, Key(L"Existing"), L"doomed"), L"still here") << name;
        EXPECT_FALSE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, Key(L"New"))) << name;
    }
}

TEST_F(RegistryTransaction, CommitRollbackAndDisposeFollowTheStateRules) {
    RegistryTransactionManager manager;
    Set(manager, Key(L"S"), L"v", std::wstring(L"1"), REG_SZ);
    manager.Commit();
    Tests::WriteRegistryString(HKEY_CURRENT_USER, Key(L"S"), L"v", L"changed since");
    manager.Commit();
    manager.Rollback();
    manager.Dispose();
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, Key(L"S"), L"v"), L"changed since")
        << "a second commit writes nothing again, and nothing after the commit rolls it back";
    EXPECT_TRUE(manager.IsDisposed());
    EXPECT_FALSE(manager.TransactionHandle().valid());
    manager.Dispose();

    RegistryTransactionManager::KeyHandle key;
    const std::vector<std::pair<const char*, std::function<void()>>> afterDispose = {
        {"open", [&] { (void)manager.OpenOrCreateKeyTransacted(RegistryHiveType::CurrentUser, Key(L"S")); }},
        {"set", [&] { manager.SetValueTransacted(key, L"v", std::wstring(L"x"), REG_SZ); }},
        {"delete", [&] { manager.DeleteValueTransacted(key, L"v"); }},
        {"commit", [&] { manager.Commit(); }},
        {"rollback", [&] { manager.Rollback(); }},
    };
    for (const auto& [name, call] : afterDispose) {
        EXPECT_THROW(call(), Base::ObjectDisposedError) << name;
    }
}

TEST_F(RegistryTransaction, DeletingAMissingValueSucceedsAndNoNameMeansTheDefaultValue) {
    Tests::WriteRegistryString(HKEY_CURRENT_USER, Key(L"D"), L"", L"default");
    Tests::WriteRegistryString(HKEY_CURRENT_USER, Key(L"D"), L"named", L"x");
    RegistryTransactionManager manager;
    auto key = manager.OpenOrCreateKeyTransacted(RegistryHiveType::CurrentUser, Key(L"D"));
    manager.DeleteValueTransacted(key, L"never there");
    manager.DeleteValueTransacted(key, std::nullopt);
    manager.Commit();
    EXPECT_FALSE(Stored(Key(L"D"), L"").has_value());
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, Key(L"D"), L"named"), L"x");
}

TEST_F(RegistryTransaction, WrongArgumentsAreRefusedAndTheTransactionGoesOn) {
    RegistryTransactionManager manager;
    auto key = manager.OpenOrCreateKeyTransacted(RegistryHiveType::CurrentUser, Key(L"Args"));
    for (const std::int32_t kind : {0, 5, 6, 12}) {
        EXPECT_EQ(Narrow(Tests::MessageOf<Base::ArgumentRangeError>(
                      [&] { manager.SetValueTransacted(key, L"v", std::wstring(L"x"), kind); })),
                  "Unsupported registry value kind (Parameter 'valueKind')")
            << kind;
    }
    EXPECT_EQ(Narrow(Tests::MessageOf<Base::ArgumentRangeError>(
                  [&] { (void)manager.OpenOrCreateKeyTransacted(static_cast<RegistryHiveType>(2), Key(L"Args")); })),
              "Unsupported registry hive type (Parameter 'registryHiveType')");
    const std::vector<std::pair<RegistryValueData, std::int32_t>> misfits = {
        {std::int32_t{1}, REG_SZ},        {std::wstring(L"1"), REG_DWORD},
        {std::int32_t{1}, REG_QWORD},     {std::vector<std::wstring>{L"a"}, REG_BINARY},
        {std::monostate{}, REG_MULTI_SZ},
    };
    for (const auto& [data, kind] : misfits) {
        EXPECT_THROW(manager.SetValueTransacted(key, L"v", data, kind), Base::InvalidCastError) << kind;
    }
    manager.SetValueTransacted(key, L"v", std::wstring(L"fine"), REG_SZ);
    manager.Commit();
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, Key(L"Args"), L"v"), L"fine");
}

TEST_F(RegistryTransaction, AKeyThatCannotBeWrittenFailsWhereItIsOpenedAndNothingIsWritten) {
    const Tests::InaccessibleRegistryKey locked(HKEY_CURRENT_USER, Key(L"Locked"));
    RegistryTransactionManager manager;
    Set(manager, Key(L"Before"), L"v", std::wstring(L"x"), REG_SZ);
    for (const std::wstring& path : {Key(L"Locked"), Key(L"Locked\\Child")}) {
        try {
            (void)manager.OpenOrCreateKeyTransacted(RegistryHiveType::CurrentUser, path);
            ADD_FAILURE() << "no error for " << Narrow(path);
        } catch (const Base::Win32ContextException& error) {
            EXPECT_EQ(error.ErrorCode(), ERROR_ACCESS_DENIED);
            EXPECT_EQ(Narrow(error.Context()), "Failed to create or open registry key '" + Narrow(path) + "'");
        }
    }
    EXPECT_FALSE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, Key(L"Before")));
    manager.Commit();
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, Key(L"Before"), L"v"), L"x");
}

TEST_F(RegistryTransaction, MachineKeysAreWrittenBelowHkeyLocalMachine) {
    const std::wstring path = kMachineRoot;
    RegistryTransactionManager manager;
    auto key = manager.OpenOrCreateKeyTransacted(RegistryHiveType::LocalMachine, path);
    manager.SetValueTransacted(key, L"v", std::wstring(L"machine"), REG_SZ);
    manager.Commit();
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_LOCAL_MACHINE, path, L"v"), L"machine");
    EXPECT_FALSE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, path));
}

// --- The buffer, chosen through the transaction call's answer on any system ---

class BufferedTransaction : public RegistryTransaction {
protected:
    void SetUp() override {
        RegistryTransaction::SetUp();
        Tests::Seams::KernelTransactionHooks hooks;
        hooks.create = [](Win32::UniqueHandle&) { return DWORD{ERROR_CALL_NOT_IMPLEMENTED}; };
        kernel_.emplace(std::move(hooks));
    }
    void TearDown() override {
        kernel_.reset();
        RegistryTransaction::TearDown();
    }

private:
    std::optional<Tests::Seams::KernelTransaction> kernel_;
};

TEST_F(BufferedTransaction, AWriteThatFailsDuringTheCommitUndoesEverythingTheCommitWroteAndRaisesTheCommitError) {
    WriteRaw(Key(L"Existing"), L"keep", REG_SZ, {'o', 0, 'l', 0, 'd', 0, 0, 0});
    WriteRaw(Key(L"Existing"), L"bytes", REG_BINARY, {9, 8, 7});
    WriteRaw(Key(L"Existing"), L"doomed", REG_DWORD, {7, 0, 0, 0});
    WriteRaw(Key(L"Later"), L"v", REG_DWORD, {1, 0, 0, 0});
    const auto before = [] {
        std::string state;
        for (const auto* name : {L"keep", L"bytes", L"doomed", L"added"}) {
            state += Describe(Stored(Key(L"Existing"), name)) + "| ";
        }
        return state + Describe(Stored(Key(L"Later"), L"v"));
    };
    const std::string original = before();

    RegistryTransactionManager manager;
    ASSERT_TRUE(manager.IsBuffered());
    Set(manager, Key(L"Fresh\\Deep"), L"x", std::wstring(L"new"), REG_SZ);
    Set(manager, Key(L"Existing"), L"keep", std::wstring(L"new"), REG_SZ);
    Set(manager, Key(L"Existing"), L"bytes", std::vector<std::uint8_t>{1}, REG_BINARY);
    Set(manager, Key(L"Existing"), L"added", 1, REG_DWORD);
    {
        auto key = manager.OpenOrCreateKeyTransacted(RegistryHiveType::CurrentUser, Key(L"Existing"));
        manager.DeleteValueTransacted(key, L"doomed");
    }
    Set(manager, Key(L"Later"), L"v", 2, REG_DWORD);
    Set(manager, Key(L"Fresh2"), L"y", 2, REG_DWORD);
    // Someone takes the rights away from a key of the batch between the calls and the commit.
    auto locked = std::make_unique<Tests::InaccessibleRegistryKey>(HKEY_CURRENT_USER, Key(L"Later"));
    try {
        manager.Commit();
        FAIL() << "the commit reported success";
    } catch (const Base::Win32ContextException& error) {
        EXPECT_EQ(error.ErrorCode(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(Narrow(error.Context()), "Failed to commit registry transaction");
        const std::wstring full = Base::ExceptionExtensions::GetFullMessage(error, 10);
        EXPECT_NE(full.find(L"Failed to create or open registry key '" + Key(L"Later") + L"'"), std::wstring::npos)
            << Narrow(full);
    }
    EXPECT_FALSE(manager.IsCommitted());
    manager.Dispose();
    locked.reset();
    EXPECT_EQ(before(), original);
    EXPECT_FALSE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, Key(L"Fresh")));
    EXPECT_FALSE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, Key(L"Fresh2")));
}

// A commit that fails half-way leaves none of the keys it created, also where the registry created a
// parent before refusing the key below it.
TEST_F(BufferedTransaction, ACommitThatFailsHalfWayLeavesNoneOfTheKeysItCreated) {
    struct Case {
        const char* name;
        std::wstring refusedKey;
        std::wstring refusedName;
    };
    const std::vector<Case> cases = {
        {"a key name the registry refuses below a new key", Key(L"Half2\\") + std::wstring(300, L'k'), L"v"},
        {"a value name the registry refuses in a new key", Key(L"Half2"), std::wstring(16384, L'n')},
    };
    for (const auto& c : cases) {
        WinRegistry::DeleteTree(HKEY_CURRENT_USER, kRoot);
        WriteRaw(Key(L"Existing"), L"keep", REG_DWORD, {1, 0, 0, 0});
        RegistryTransactionManager manager;
        ASSERT_TRUE(manager.IsBuffered());
        Set(manager, Key(L"Half1\\Deep"), L"a", std::wstring(L"1"), REG_SZ);
        Set(manager, Key(L"Existing"), L"keep", 2, REG_DWORD);
        Set(manager, c.refusedKey, c.refusedName, std::wstring(L"x"), REG_SZ);
        EXPECT_THROW(manager.Commit(), Base::Win32ContextException) << c.name;
        manager.Dispose();
        EXPECT_EQ(Describe(Stored(Key(L"Existing"), L"keep")), "4: 01 00 00 00 ") << c.name;
        EXPECT_FALSE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, Key(L"Half1"))) << c.name;
        EXPECT_FALSE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, Key(L"Half2"))) << c.name;
    }
}

// The batch of the test below, over the registry's state before it.
void WriteMixedBatch(RegistryTransactionManager& manager) {
    auto existing = manager.OpenOrCreateKeyTransacted(RegistryHiveType::CurrentUser, Key(L"Existing"));
    manager.SetValueTransacted(existing, L"keep", std::wstring(L"new"), REG_SZ);
    manager.DeleteValueTransacted(existing, L"doomed");
    manager.SetValueTransacted(existing, L"added", 1, REG_DWORD);
    manager.SetValueTransacted(existing, L"same", std::wstring(L"same"), REG_SZ);
    const auto set = [&](const std::wstring& path, const std::optional<std::wstring>& name,
                         const RegistryValueData& data, std::int32_t kind) {
        auto key = manager.OpenOrCreateKeyTransacted(RegistryHiveType::CurrentUser, path);
        manager.SetValueTransacted(key, name, data, kind);
    };
    set(Key(L"Fresh\\Deep"), L"x", std::wstring(L"new"), REG_SZ);
    set(Key(L"Fresh\\Other"), std::nullopt, 5, REG_DWORD);
    set(Key(L"Later"), L"v", 2, REG_DWORD);
}

std::string MixedBatchState() {
    std::string state;
    for (const auto* name : {L"keep", L"doomed", L"added", L"same"}) {
        state += Describe(Stored(Key(L"Existing"), name)) + "| ";
    }
    return state + Describe(Stored(Key(L"Later"), L"v")) + "| " +
           (Tests::RegistryKeyExists(HKEY_CURRENT_USER, Key(L"Fresh")) ? "Fresh" : "no Fresh");
}

// Every place a write can fail at is tried: the registry is as it was before the commit each time.
TEST_F(BufferedTransaction, AWriteRefusedAtAnyPointOfTheCommitIsUndoneCompletely) {
    const auto prepare = [] {
        WinRegistry::DeleteTree(HKEY_CURRENT_USER, kRoot);
        WriteRaw(Key(L"Existing"), L"keep", REG_SZ, {'o', 0, 'l', 0, 'd', 0, 0, 0});
        WriteRaw(Key(L"Existing"), L"doomed", REG_DWORD, {7, 0, 0, 0});
        WriteRaw(Key(L"Existing"), L"same", REG_SZ, {'s', 0, 'a', 0, 'm', 0, 'e', 0, 0, 0});
        WriteRaw(Key(L"Later"), L"v", REG_DWORD, {1, 0, 0, 0});
    };
    prepare();
    const std::string original = MixedBatchState();
    std::size_t writes = 0;
    std::optional<Tests::Seams::CommitWrites> writeHook;
    writeHook.emplace([&](std::size_t done) { writes = done + 1; });
    {
        RegistryTransactionManager manager;
        WriteMixedBatch(manager);
        manager.Commit();
    }
    const std::string committed = MixedBatchState();
    EXPECT_EQ(committed,
              "1: 6E 00 65 00 77 00 00 00 | absent| 4: 01 00 00 00 | 1: 73 00 61 00 6D 00 65 00 00 00 | "
              "4: 02 00 00 00 | Fresh");
    // keep, doomed, added; Fresh\Deep created and its x; Fresh\Other created and its default; Later's v.
    // "same" already holds its data and is not written.
    EXPECT_EQ(writes, 8u);

    for (std::size_t failing = 0; failing < writes; ++failing) {
        prepare();
        writeHook.emplace([&](std::size_t done) {
            if (done == failing) {
                Base::ThrowWin32Error(ERROR_ACCESS_DENIED, L"Refused by the test");
            }
        });
        RegistryTransactionManager manager;
        WriteMixedBatch(manager);
        EXPECT_THROW(manager.Commit(), Base::Win32ContextException) << failing;
        manager.Dispose();
        EXPECT_EQ(MixedBatchState(), original) << "write " << failing << " refused";
    }
    writeHook.reset();
}

// The journal handed over before the first write names what undoes the commit and nothing else.
TEST_F(BufferedTransaction, TheJournalNamesEachChangedValueWithItsPriorDataAndEachCreatedKey) {
    WriteRaw(Key(L"Existing"), L"keep", REG_SZ, {'o', 0, 0, 0});
    WriteRaw(Key(L"Existing"), L"same", REG_DWORD, {3, 0, 0, 0});
    std::vector<std::string> journal;
    {
        RegistryTransactionManager manager;
        auto existing = manager.OpenOrCreateKeyTransacted(RegistryHiveType::CurrentUser, Key(L"existing\\"));
        manager.DeleteValueTransacted(existing, L"keep");
        manager.SetValueTransacted(existing, L"KEEP", std::wstring(L"n"), REG_SZ);
        manager.SetValueTransacted(existing, L"same", 3, REG_DWORD);
        manager.DeleteValueTransacted(existing, L"never there");
        Set(manager, Key(L"New\\A\\B"), L"b", 1, REG_DWORD);
        Set(manager, Key(L"New\\A"), L"a", 1, REG_DWORD);
        Set(manager, Key(L"New\\A"), L"a", 2, REG_DWORD);
        manager.Commit([&](const RegistryUndoJournal* undo) {
            ASSERT_NE(undo, nullptr);
            for (const std::size_t key : undo->CreatedKeys) {
                journal.push_back("created " + Narrow(undo->Keys[key].Path.substr(kRoot.size() + 1)));
            }
            for (const auto& value : undo->Values) {
                journal.push_back(Narrow(undo->Keys[value.Key].Path.substr(kRoot.size() + 1)) + " " +
                                  Narrow(value.Name.value_or(L"@")) + " was " + Describe(value.Prior));
            }
        });
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"created New", "created New\\A", "created New\\A\\B",
                                                 "existing KEEP was 1: 6F 00 00 00 ", "New\\A\\B b was absent",
                                                 "New\\A a was absent"}));
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, Key(L"Existing"), L"keep"), L"n");
    EXPECT_EQ(Tests::ReadRegistryDword(HKEY_CURRENT_USER, Key(L"New\\A"), L"a"), 2u);
}

// --- A system with a transacted registry, shown through stand-ins for its calls ---

// Stands in for the kernel: the transaction is an event handle, keys are written at once, and the
// commit and rollback calls are counted and answer what the test says.
class KernelTransactionStandIn : public RegistryTransaction {
protected:
    void SetUp() override {
        RegistryTransaction::SetUp();
        Tests::Seams::KernelTransactionHooks hooks;
        hooks.create = [this](Win32::UniqueHandle& transaction) {
            if (createStatus != ERROR_SUCCESS) {
                return createStatus;
            }
            transaction.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
            return DWORD{ERROR_SUCCESS};
        };
        hooks.createKey = [this](HKEY root, const std::wstring& path, HANDLE, Win32::UniqueRegistryKey& key) {
            const LSTATUS status = keyStatuses.empty() ? ERROR_SUCCESS : keyStatuses.front();
            if (!keyStatuses.empty()) {
                keyStatuses.erase(keyStatuses.begin());
            }
            return status != ERROR_SUCCESS ? status : WinRegistry::TryCreateKey(root, path, KEY_ALL_ACCESS, key);
        };
        hooks.commit = [this](HANDLE) {
            ++commits;
            return commitStatus;
        };
        hooks.rollback = [this](HANDLE) {
            ++rollbacks;
            return rollbackStatus;
        };
        kernel_.emplace(std::move(hooks));
    }
    void TearDown() override {
        kernel_.reset();
        RegistryTransaction::TearDown();
    }

    DWORD createStatus = ERROR_SUCCESS;
    std::vector<LSTATUS> keyStatuses;
    DWORD commitStatus = ERROR_SUCCESS;
    DWORD rollbackStatus = ERROR_SUCCESS;
    int commits = 0;
    int rollbacks = 0;

private:
    std::optional<Tests::Seams::KernelTransaction> kernel_;
};

TEST_F(KernelTransactionStandIn, TheKernelTransactionIsCommittedOnceAndNotRolledBackAfterwards) {
    {
        RegistryTransactionManager manager;
        Set(manager, Key(L"K"), L"v", std::wstring(L"x"), REG_SZ);
        EXPECT_FALSE(manager.IsBuffered());
        manager.Commit();
        manager.Commit();
        manager.Rollback();
    }
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(rollbacks, 0);
    EXPECT_EQ(LogLinesWith(kKernelLine).size(), 1u);
    EXPECT_TRUE(LogLinesWith(kBufferedLine).empty());
}

TEST_F(KernelTransactionStandIn, DisposingWithoutCommitRollsBackAndOnlyLogsAFailedRollback) {
    rollbackStatus = ERROR_ACCESS_DENIED;
    RegistryTransactionManager manager;
    Set(manager, Key(L"K"), L"v", std::wstring(L"x"), REG_SZ);
    EXPECT_THROW(manager.Rollback(), Base::Win32ContextException);
    EXPECT_NO_THROW(manager.Dispose());
    EXPECT_NO_THROW(manager.Dispose());
    EXPECT_EQ(rollbacks, 2);
    EXPECT_EQ(commits, 0);
    const auto lines = LogLinesWith(
        "[WARNING] Failed to rollback transaction during dispose: Failed to rollback registry transaction: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("(error 5)")) << lines[0];
}

TEST_F(KernelTransactionStandIn, AFailedCommitIsRaisedAndTheTransactionIsThenRolledBack) {
    commitStatus = kTransactionNotActive;
    RegistryTransactionManager manager;
    Set(manager, Key(L"K"), L"v", std::wstring(L"x"), REG_SZ);
    try {
        manager.Commit();
        FAIL() << "the commit reported success";
    } catch (const Base::Win32ContextException& error) {
        EXPECT_EQ(error.ErrorCode(), static_cast<std::int32_t>(kTransactionNotActive));
        EXPECT_EQ(Narrow(error.Context()), "Failed to commit registry transaction");
    }
    EXPECT_FALSE(manager.IsCommitted());
    manager.Dispose();
    EXPECT_EQ(rollbacks, 1);
}

TEST_F(KernelTransactionStandIn, ATransactionThatCannotBeCreatedRaisesFromTheConstructor) {
    createStatus = ERROR_NOT_ENOUGH_MEMORY;
    try {
        RegistryTransactionManager manager;
        FAIL() << "no error";
    } catch (const Base::Win32ContextException& error) {
        EXPECT_EQ(error.ErrorCode(), ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(Narrow(error.Context()), "Failed to create registry transaction");
    }
    EXPECT_EQ(rollbacks, 0);
}

TEST_F(KernelTransactionStandIn, OnlyAnAnswerOfNotImplementedBeforeAnyTransactedKeyChoosesTheBuffer) {
    struct Case {
        const char* name;
        DWORD createStatus;
        std::vector<LSTATUS> keyStatuses;
        bool buffered;
        LSTATUS raised;  // by the second key, 0: none
    };
    const std::vector<Case> cases = {
        {"transaction not implemented", ERROR_CALL_NOT_IMPLEMENTED, {}, true, 0},
        {"first key not implemented", ERROR_SUCCESS, {ERROR_CALL_NOT_IMPLEMENTED}, true, 0},
        {"first key denied", ERROR_SUCCESS, {ERROR_ACCESS_DENIED}, false, 0},
        {"second key not implemented",
         ERROR_SUCCESS,
         {ERROR_SUCCESS, ERROR_CALL_NOT_IMPLEMENTED},
         false,
         ERROR_CALL_NOT_IMPLEMENTED},
    };
    for (const auto& c : cases) {
        createStatus = c.createStatus;
        keyStatuses = c.keyStatuses;
        RegistryTransactionManager manager;
        LSTATUS raised = 0;
        for (int i = 0; i < 2; ++i) {
            try {
                (void)manager.OpenOrCreateKeyTransacted(RegistryHiveType::CurrentUser, Key(L"Mode"));
            } catch (const Base::Win32ContextException& error) {
                if (i == 1) {
                    raised = error.ErrorCode();
                }
                EXPECT_EQ(Narrow(error.Context()),
                          "Failed to create or open registry key '" + Narrow(Key(L"Mode")) + "'")
                    << c.name;
            }
        }
        EXPECT_EQ(manager.IsBuffered(), c.buffered) << c.name;
        EXPECT_EQ(raised, c.raised) << c.name;
    }
}

}  // namespace
}  // namespace Fenwix::Launcher::Payload
