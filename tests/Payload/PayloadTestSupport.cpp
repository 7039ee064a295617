#include "Payload/PayloadTestSupport.h"

#include <algorithm>
#include <cstdio>

#include "Launcher/Base/Errors.h"
#include "Launcher/Payload/RegistryFileParser.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Registry.h"

namespace Fenwix::Launcher::Tests::Payload {
namespace {

namespace Models = Launcher::Models;

std::wstring Visible(const std::wstring& text) {
    std::wstring shown;
    for (const wchar_t character : text) {
        switch (character) {
            case L'\n':
                shown += L"<LF>";
                break;
            case L'\r':
                shown += L"<CR>";
                break;
            case L'\t':
                shown += L"<TAB>";
                break;
            case L'\0':
                shown += L"<NUL>";
                break;
            default:
                shown += character;
        }
    }
    return shown;
}

std::wstring Hex(const std::vector<std::uint8_t>& bytes) {
    std::wstring text;
    for (const auto byte : bytes) {
        wchar_t pair[4];
        std::swprintf(pair, 4, L"%02x", byte);
        text += (text.empty() ? L"" : L" ") + std::wstring(pair);
    }
    return text;
}

std::wstring DescribeData(const RegistryValueOperation& value) {
    switch (value.ValueKind) {
        case Models::Registry::kRegSz:
            return L"SZ:" + Visible(std::get<std::wstring>(value.Data));
        case Models::Registry::kRegExpandSz:
            return L"EXPAND:" + Visible(std::get<std::wstring>(value.Data));
        case Models::Registry::kRegBinary:
            return L"BIN:" + Hex(std::get<std::vector<std::uint8_t>>(value.Data));
        case Models::Registry::kRegDword:
            return L"DWORD:" + std::to_wstring(std::get<std::int32_t>(value.Data));
        case Models::Registry::kRegQword:
            return L"QWORD:" + std::to_wstring(std::get<std::int64_t>(value.Data));
        case Models::Registry::kRegMultiSz: {
            std::wstring items;
            for (const auto& item : std::get<std::vector<std::wstring>>(value.Data)) {
                items += (items.empty() ? L"" : L",") + Visible(item);
            }
            return L"MULTI:[" + items + L"]";
        }
        default:
            return value.OperationType == Models::Registry::RegistryKeyOperationType::Delete && value.ValueKind == 0 &&
                           std::holds_alternative<std::monostate>(value.Data)
                       ? L"DEL"
                       : L"?" + std::to_wstring(value.ValueKind);
    }
}

void ListTree(HKEY root, const std::wstring& path, std::vector<std::string>& lines) {
    namespace WinRegistry = Win32::Registry;
    Win32::UniqueRegistryKey key;
    const LSTATUS status = WinRegistry::TryOpenKey(root, path, KEY_READ, key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return;
    }
    if (status != ERROR_SUCCESS) {
        lines.push_back(Narrow(path) + ": locked");
        return;
    }
    lines.push_back(Narrow(path) + ":");
    for (const auto& name : WinRegistry::EnumerateValueNames(key.get())) {
        const auto value = WinRegistry::QueryValue(key.get(), name);
        lines.push_back(Narrow(path) + ": " + Narrow(name) + "=" + std::to_string(value->type) + ":" +
                        std::string(value->data.begin(), value->data.end()));
    }
    for (const auto& child : WinRegistry::EnumerateSubKeys(key.get())) {
        ListTree(root, path + L"\\" + child, lines);
    }
}

}  // namespace

std::vector<std::string> RegistryTree(HKEY root, const std::wstring& path) {
    std::vector<std::string> lines;
    ListTree(root, path, lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::wstring Describe(const RegistryValueOperation& value) {
    return (value.ValueName ? Visible(*value.ValueName) : L"@") + L"=" + DescribeData(value);
}

std::wstring Describe(const RegistryFileEntry& entry) {
    std::wstring text;
    for (const auto& section : entry.KeyOperations) {
        if (!text.empty()) {
            text += L" | ";
        }
        if (section.OperationType == Models::Registry::RegistryKeyOperationType::Delete) {
            text += L"-" + section.KeyPath + (section.Values ? L"{values!}" : L"");
            continue;
        }
        text += section.KeyPath + L"{";
        for (std::size_t i = 0; section.Values && i < section.Values->size(); ++i) {
            text += (i == 0 ? L"" : L";") + Describe((*section.Values)[i]);
        }
        text += L"}";
    }
    return text;
}

std::wstring ParseOutcome(const std::wstring& path, RegistryHiveType hive, const std::wstring& installDirectory) {
    try {
        const auto entry = Launcher::Payload::RegistryFileParser::Parse(path, installDirectory, hive);
        if (entry.FilePath != path || entry.Hive != hive) {
            return L"entry names another file or hive";
        }
        return Describe(entry);
    } catch (const Base::LauncherError& error) {
        return std::wstring(error.TypeName()) + L": " + error.Message();
    }
}

std::wstring PayloadFolder::Write(std::wstring_view name, std::string_view bytes) const {
    const std::wstring path = folder_.File(name);
    WriteTextFile(path, bytes);
    return path;
}

std::string Utf16File(std::wstring_view text) {
    std::string bytes = "\xFF\xFE";
    for (const wchar_t character : text) {
        bytes += static_cast<char>(character & 0xFF);
        bytes += static_cast<char>((character >> 8) & 0xFF);
    }
    return bytes;
}

}  // namespace Fenwix::Launcher::Tests::Payload
