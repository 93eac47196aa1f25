#pragma once

#include <string>
#include <unordered_map>

namespace nuv::yot::api {

// File extension (with its leading '.', in lower case) to media type.
using MimeMap = std::unordered_map<std::string, std::string>;

// The media types a put falls back on when its request names none; filled once, on first
// use, and read-only afterwards.
const MimeMap& GetMimeMap();

}  // namespace nuv::yot::api
