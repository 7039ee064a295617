#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Fenwix::Launcher::Models {

enum class FileUpdateAction : std::int32_t {
    // The installed file already has the target hash.
    Skip = 0,
    // The installed file differs and is not locked; it is replaced.
    Update = 1,
    // The installed file differs and is locked; the whole update cannot go ahead.
    Blocked = 2,
    // The file is not installed yet.
    Create = 3,
};

// The decision for one content file of an in-place update.
struct FileUpdatePlan {
    // The file's path relative to the package root.
    std::wstring RelativePath;
    // Hash of the installed file; absent when it does not exist or cannot be read.
    std::optional<std::wstring> CurrentHash;
    std::wstring TargetHash;
    // The installed file exists and cannot be opened exclusively.
    bool IsLocked = false;
    FileUpdateAction Action = FileUpdateAction::Skip;

    bool operator==(const FileUpdatePlan&) const = default;
};

}  // namespace Fenwix::Launcher::Models
