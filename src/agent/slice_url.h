#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace agent {

// The decoded path of a URL line of a URL-list migration, read as a browser-style
// reference: an optional scheme, an optional authority, the path, then query and fragment.
// A scheme followed by no "/" (mailto:x) has no path, so it gives empty text. Fails on
// control bytes, a missing scheme before ":", a colon in the first segment of a relative
// path, a bad port and a malformed percent escape. Error texts never repeat the URL, whose
// query may carry credentials.
platform::Result<std::string> DecodedURLPath(std::string_view raw);

}  // namespace agent
