#pragma once

#include <nlohmann/json.hpp>

namespace nuv::yot::api {

// Decodes `key` of an answer document into `field` when the document holds it; a missing or
// null key leaves the field's zero value.
template <class T>
void readField(const nlohmann::json& j, const char* key, T& field) {
  if (j.is_object() && j.contains(key) && !j.at(key).is_null()) j.at(key).get_to(field);
}

}  // namespace nuv::yot::api
