/*
 * Loads a file's version resource into a byte vector and reads single values out of it.
 * ReadVersionResource comes first, and the Query functions then work on its result without
 * touching the file again. They share Query, which returns a pointer into the vector, and copy
 * what they find, so their results may outlive it.
 */
#include "Launcher/Win32/Version.h"

#include <cstdio>

namespace Fenwix::Launcher::Win32::Version {
namespace {

// Points into the queried resource and is valid only while that vector lives unchanged.
struct QueriedBlock {
    const void* data = nullptr;
    UINT length = 0;
};

std::optional<QueriedBlock> Query(const std::vector<BYTE>& resource, const std::wstring& subBlock) {
    QueriedBlock block;
    void* data = nullptr;
    if (!::VerQueryValueW(resource.data(), subBlock.c_str(), &data, &block.length) || data == nullptr) {
        return std::nullopt;
    }
    block.data = data;
    return block;
}

}  // namespace

std::optional<std::vector<BYTE>> ReadVersionResource(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<BYTE> resource(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, resource.data())) {
        return std::nullopt;
    }
    return resource;
}

std::optional<VS_FIXEDFILEINFO> QueryFixedFileInfo(const std::vector<BYTE>& resource) {
    const auto block = Query(resource, L"\\");
    // The length is in bytes here; a shorter block would be read past its end.
    if (!block || block->length < sizeof(VS_FIXEDFILEINFO)) {
        return std::nullopt;
    }
    return *static_cast<const VS_FIXEDFILEINFO*>(block->data);
}

std::optional<std::wstring> QueryFirstTranslation(const std::vector<BYTE>& resource) {
    const auto block = Query(resource, L"\\VarFileInfo\\Translation");
    if (!block || block->length < 2 * sizeof(WORD)) {
        return std::nullopt;
    }
    const auto* entry = static_cast<const WORD*>(block->data);
    wchar_t text[16];
    // Words 0x0409 and 0x04B0 give "040904B0": eight digits and the terminator, which fit the 16
    // characters.
    std::swprintf(text, 16, L"%04X%04X", static_cast<unsigned>(entry[0]), static_cast<unsigned>(entry[1]));
    return std::wstring(text);
}

std::optional<std::wstring> QueryString(const std::vector<BYTE>& resource, std::wstring_view translation,
                                        std::wstring_view name) {
    const auto block = Query(resource, L"\\StringFileInfo\\" + std::wstring(translation) + L"\\" + std::wstring(name));
    if (!block) {
        return std::nullopt;
    }
    // For strings the length counts characters, not bytes, and may include the terminator. The
    // text is cut at the first null, or kept whole when there is none.
    const std::wstring_view text(static_cast<const wchar_t*>(block->data), block->length);
    return std::wstring(text.substr(0, text.find(L'\0')));
}

std::wstring FormatFileVersion(const VS_FIXEDFILEINFO& info) {
    return std::to_wstring(HIWORD(info.dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info.dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(info.dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(info.dwFileVersionLS));
}

}  // namespace Fenwix::Launcher::Win32::Version
