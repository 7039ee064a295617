#pragma once

#include <nlohmann/json.hpp>

namespace Fenwix::Launcher::Models {

// Any JSON value, held as received and never examined; objects keep their keys in document order.
using JsonElement = nlohmann::ordered_json;

}  // namespace Fenwix::Launcher::Models
