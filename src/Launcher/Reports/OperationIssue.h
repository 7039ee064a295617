#pragma once

#include <optional>
#include <string>

namespace Fenwix::Launcher::Reports {

// One typed issue recorded during an operation.
struct OperationIssue {
    // Lower-case words joined by hyphens, such as "registry-application-failed".
    std::optional<std::wstring> Type;
    std::optional<std::wstring> Message;
    // Local time of recording, "yyyy-MM-dd HH:mm:ss.ffzzz".
    std::optional<std::wstring> Timestamp;

    bool operator==(const OperationIssue&) const = default;
};

}  // namespace Fenwix::Launcher::Reports
