#pragma once

#include <optional>
#include <string>

namespace Fenwix::Launcher::Reports {

// One installed web browser.
struct BrowserInfo {
    std::optional<std::wstring> Name;
    std::optional<std::wstring> Version;
    bool IsDefault = false;

    bool operator==(const BrowserInfo&) const = default;
};

}  // namespace Fenwix::Launcher::Reports
