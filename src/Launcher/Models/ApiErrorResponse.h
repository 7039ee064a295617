#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Launcher/Models/JsonElement.h"

namespace Fenwix::Launcher::Models {

// The body of a failed download-information reply.
struct ApiErrorResponse {
    std::optional<std::int32_t> ErrorCode;
    std::optional<std::wstring> Message;
    // Held as received (a JSON null included); empty when the key is missing.
    std::optional<JsonElement> Metadata;
    std::int32_t Status = 0;

    bool operator==(const ApiErrorResponse&) const = default;
};

}  // namespace Fenwix::Launcher::Models
