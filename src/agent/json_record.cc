#include "agent/json_record.h"

#include <cctype>

#include "platform/sprintf.h"

namespace agent::json_internal {

bool KeyEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

platform::Error TypeError(const nlohmann::json& value, std::string_view key, std::string_view type) {
  return platform::Error(
      platform::Sprintf("json: cannot unmarshal %s into field %q of type %s", value.type_name(), key, type));
}

}  // namespace agent::json_internal
