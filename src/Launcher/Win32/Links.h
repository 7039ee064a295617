#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Launcher/Base/Text.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {

// A link is whatever makes a path lead somewhere other than the place it names: a symbolic link, a
// junction or a mount point. Windows marks each as a reparse point. A link is also recognised where the
// place the system resolves an existing path to is not the path itself, which is how Wine shows a
// Unix symbolic link to a file (it reports only links to folders as reparse points).

// The place an open file or folder is, every link followed: a full path with long names, without the
// "\\?\" prefix. None when the system cannot tell it.
[[nodiscard]] std::optional<std::wstring> GetFinalPath(HANDLE handle);
// The same for a path; none when nothing can be opened there.
[[nodiscard]] std::optional<std::wstring> GetFinalPath(const std::wstring& path);

// The first existing folder or file below root, down to path itself, that is a link or is reached
// through one; none when path leads where it says. Root itself may be a link, and path must lie below
// it (ArgumentError otherwise). The part of path that does not exist yet is not examined.
[[nodiscard]] std::optional<std::wstring> FindLinkBelow(const std::wstring& root, const std::wstring& path);
// SecurityError naming the link when FindLinkBelow finds one, so that nothing is created, written or
// deleted through it.
void RequireNoLinkBelow(const std::wstring& root, const std::wstring& path);

// Folders below a root, made where missing and held open while files are written into them. Each is
// checked once, by its open handle, to be the place its path names. While one is held, Windows lets
// nobody rename or delete it or any folder above it, so no link can take its place after the check.
class HeldFolders {
public:
    // Root itself may be a link; what lies below it is held.
    explicit HeldFolders(const std::wstring& root);

    // Makes folder and every missing folder between root and it, and holds them. SecurityError
    // (as RequireNoLinkBelow words it) when one of them is a link or is reached through one; IoError
    // when a file is where a folder is needed; ArgumentError when folder does not lie below root.
    void Create(const std::wstring& folder);

    // The first existing folder or file from below root down to folder and then inside it, at any
    // depth, that is a link or is reached through one; none when everything there lies where its
    // path says. Every folder met is held from then on, so the answer stays true for the folders while
    // this object lives; the files are checked a few at once, except those checkedElsewhere answers
    // true for. ArgumentError when folder does not lie below root; a folder that cannot be listed
    // raises the error of the listing.
    [[nodiscard]] std::optional<std::wstring> FindLinkInside(
        const std::wstring& folder, const std::function<bool(const std::wstring& file)>& checkedElsewhere = {});

private:
    struct Held {
        UniqueHandle Handle;
        std::wstring FinalPath;
    };

    const std::wstring& HoldChild(const std::wstring& target, const std::wstring& path,
                                  const std::wstring& parentFinalPath);
    // The held folder at path, held now when it is not yet; none when it is a link, is reached through
    // one or is not a folder; isFile, when given, tells the last from the others.
    const Held* TryHold(const std::wstring& path, const std::wstring& parentFinalPath, bool* isFile = nullptr);

    std::wstring root_;
    std::wstring rootFinalPath_;
    std::map<std::wstring, Held, Base::Text::LessIgnoreCase> held_;
};

}  // namespace Fenwix::Launcher::Win32
