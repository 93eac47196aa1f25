#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace nuv::yot::api {

// The tags of an object-tag answer: the "tagInfo" object of the first "tagSet" entry, tag key
// to JSON value.
[[nodiscard]] platform::Result<nlohmann::json> ParseObjectTagResult(std::string_view raw);

}  // namespace nuv::yot::api
