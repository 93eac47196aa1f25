/*
 * Builds the decode error for a JSON value whose type does not fit the field named key.
 */
#include "agent/json_record.h"

#include "platform/sprintf.h"

namespace agent::json_internal {

platform::Error TypeError(const nlohmann::json& value, std::string_view key, std::string_view type) {
  return platform::Error(
      platform::Sprintf("json: cannot unmarshal %s into field %q of type %s", value.type_name(), key, type));
}

}  // namespace agent::json_internal
