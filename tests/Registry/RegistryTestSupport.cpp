/*
 * Works on the registry directly, to show tests what an ordinary read hides: a value's stored type
 * and unexpanded text, a key without any rights, and the order in which values are listed.
 */
#include "Registry/RegistryTestSupport.h"

#include <gtest/gtest.h>

#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Tests {
namespace {

// Without this flag a 32-bit process would be redirected to a different part of HKLM\SOFTWARE.
constexpr REGSAM kView = KEY_WOW64_64KEY;

// An empty list denies everyone, while a null one grants everyone full access. The key handle
// needs WRITE_DAC.
void SetDacl(HKEY key, PACL dacl) {
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE));
    ASSERT_EQ(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
}

}  // namespace

void PrintTo(const RawRegistryValue& value, std::ostream* out) {
    *out << "type " << value.type << " \"" << Narrow(value.text) << "\"";
}

// Gives nullopt when the key or value is missing or cannot be read.
std::optional<RawRegistryValue> ReadRawRegistryValue(HKEY root, const std::wstring& path, const std::wstring& name) {
    Win32::UniqueRegistryKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | kView, key.put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RawRegistryValue value;
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The extra character leaves room for an odd byte count. "%TEMP%" with its NUL takes 14 bytes,
    // so the buffer holds 8 characters and is then cut to 7.
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type, reinterpret_cast<BYTE*>(data.data()),
                           &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    data.resize(size / sizeof(wchar_t));
    // Only one terminator is dropped; further NULs stay visible.
    if (!data.empty() && data.back() == L'\0') {
        data.pop_back();
    }
    value.text = data;
    return value;
}

// Rights are checked when a key is opened, so this handle keeps WRITE_DAC after the lock and the
// destructor can undo it.
InaccessibleRegistryKey::InaccessibleRegistryKey(HKEY root, const std::wstring& path) {
    EXPECT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_READ | WRITE_DAC | kView, nullptr, key_.put(),
                                nullptr),
              ERROR_SUCCESS);
    ACL empty{};
    ::InitializeAcl(&empty, sizeof(empty), ACL_REVISION);
    SetDacl(key_.get(), &empty);
}

InaccessibleRegistryKey::~InaccessibleRegistryKey() {
    // No DACL at all grants everything again.
    SetDacl(key_.get(), nullptr);
}

// B is written before A, so a listing sorted by name gives A, B and the result is false.
bool RegistryListsValuesInWriteOrder() {
    const std::wstring probe = kLauncherKey + L"\\ValueOrderProbe";
    WriteRegistryDword(HKEY_CURRENT_USER, probe, L"B", 1);
    WriteRegistryDword(HKEY_CURRENT_USER, probe, L"A", 1);
    const bool inWriteOrder = ReadRegistryValueNames(HKEY_CURRENT_USER, probe) == std::vector<std::wstring>{L"B", L"A"};
    ::RegDeleteKeyExW(HKEY_CURRENT_USER, probe.c_str(), kView, 0);
    return inWriteOrder;
}

}  // namespace Fenwix::Launcher::Tests
