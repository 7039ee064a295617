#pragma once

#include <cstdint>

namespace Fenwix::Launcher::Models {

// Where a package file goes. Documents may carry numbers that name no member; everything that is
// not Registry is package content.
enum class FileLocation : std::int32_t {
    PackageContent = 0,
    Registry = 1,
};

}  // namespace Fenwix::Launcher::Models
