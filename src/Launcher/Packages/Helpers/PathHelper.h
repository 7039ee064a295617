#pragma once

#include <optional>
#include <string_view>

namespace Fenwix::Launcher::Packages::Helpers::PathHelper {

// Both compare the operating system's full-path forms (GetFullPathNameW, short names expanded where
// they exist) ordinally, ignoring case. A missing or empty argument gives false; a path the system
// rejects (one holding a NUL character, for instance) raises ArgumentError.

// True when path lies strictly inside directory; the directory itself written without a trailing
// backslash is not inside itself.
[[nodiscard]] bool IsPathUnderDirectory(std::optional<std::wstring_view> path,
                                        std::optional<std::wstring_view> directory);
// True when both name the same place, trailing backslashes ignored.
[[nodiscard]] bool ArePathsEqual(std::optional<std::wstring_view> first, std::optional<std::wstring_view> second);

}  // namespace Fenwix::Launcher::Packages::Helpers::PathHelper
