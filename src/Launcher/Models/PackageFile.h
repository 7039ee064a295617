#pragma once

#include <optional>
#include <string>

#include "Launcher/Models/FileLocation.h"

namespace Fenwix::Launcher::Models {

// One file of a package, as its manifest lists it.
struct PackageFile {
    // Path relative to the package root; may name sub-folders.
    std::optional<std::wstring> Name;
    // SHA-256 of the file's bytes as hexadecimal text.
    std::optional<std::wstring> Hash;
    FileLocation Location = FileLocation::PackageContent;

    // Fails with a SecurityError naming the first broken safety rule of the name.
    void Validate() const;

    bool operator==(const PackageFile&) const = default;
};

}  // namespace Fenwix::Launcher::Models
