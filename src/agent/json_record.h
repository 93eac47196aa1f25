#pragma once

// JSON codec of the master's records, driven by each record's field list:
//
//   RECORD_FIELDS((Name, Key("name")), (TaskID, Key("taskId")))
//
// Encoding writes the keys in list order; byte fields become standard Base64 (null when
// empty). Decoding matches keys without regard to case (an exact match first), ignores keys
// it does not know, leaves missing and null keys at their zero value and fails on a value of
// the wrong type.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ascii.h"
#include "platform/error.h"
#include "platform/record_fields.h"
#include "utils/crypto_util/base64.h"

namespace agent {

template <class R>
concept JsonRecord = platform::fields::Listed<R>;

namespace json_internal {

using Bytes = std::vector<uint8_t>;

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

platform::Error TypeError(const nlohmann::json& value, std::string_view key, std::string_view type);

template <class T>
nlohmann::ordered_json Encode(const T& value);

template <class R>
nlohmann::ordered_json EncodeRecord(const R& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  R::VisitFields(record, [&out](const auto& spec, const auto& field) { out[std::string(spec.key)] = Encode(field); });
  return out;
}

template <class T>
nlohmann::ordered_json Encode(const T& value) {
  if constexpr (std::is_same_v<T, Bytes>) {
    if (value.empty()) return nlohmann::ordered_json(nullptr);
    return crypto_util::Base64Encode(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  } else if constexpr (IsList<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(Encode(item));
    return out;
  } else if constexpr (JsonRecord<T>) {
    return EncodeRecord(value);
  } else {
    return nlohmann::ordered_json(value);
  }
}

template <class T>
platform::Result<void> Decode(const nlohmann::json& value, std::string_view key, T& out);

template <class R>
platform::Result<void> DecodeRecord(const nlohmann::json& value, std::string_view key, R& out) {
  if (!value.is_object()) return platform::Fail(TypeError(value, key, "object"));
  for (const auto& [name, item] : value.items()) {
    platform::Result<void> result;
    // An exact match wins over a match in another case.
    bool matched = false;
    auto matching = [&](bool exact) {
      return [&, exact](const auto& spec, auto& field) {
        if (matched || !result) return;
        if (exact ? name != spec.key : !platform::EqualsIgnoreCase(name, spec.key)) return;
        matched = true;
        result = Decode(item, spec.key, field);
      };
    };
    R::VisitFields(out, matching(true));
    R::VisitFields(out, matching(false));
    if (!result) return result;
  }
  return {};
}

template <class T>
platform::Result<void> Decode(const nlohmann::json& value, std::string_view key, T& out) {
  if (value.is_null()) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return platform::Fail(TypeError(value, key, "string"));
    out = value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return platform::Fail(TypeError(value, key, "bool"));
    out = value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    const bool fits = value.is_number_unsigned()
                          ? value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
                          : value.is_number_integer() && value.get<int64_t>() >= std::numeric_limits<T>::min() &&
                                value.get<int64_t>() <= std::numeric_limits<T>::max();
    if (!fits) return platform::Fail(TypeError(value, key, sizeof(T) == 4 ? "int32" : "int64"));
    out = static_cast<T>(value.get<int64_t>());
  } else if constexpr (std::is_same_v<T, Bytes>) {
    if (!value.is_string()) return platform::Fail(TypeError(value, key, "[]uint8"));
    auto bytes = crypto_util::Base64Decode(value.get_ref<const std::string&>());
    if (!bytes) return platform::Fail(bytes.error());
    out = std::move(*bytes);
  } else if constexpr (IsList<T>::value) {
    if (!value.is_array()) return platform::Fail(TypeError(value, key, "array"));
    T items;
    for (const auto& element : value) {
      if (auto decoded = Decode(element, key, items.emplace_back()); !decoded) return decoded;
    }
    out = std::move(items);
  } else {
    static_assert(JsonRecord<T>, "no JSON form for this field type");
    return DecodeRecord(value, key, out);
  }
  return {};
}

}  // namespace json_internal

// The record as a JSON document, invalid UTF-8 replaced so that a report never fails.
template <JsonRecord R>
std::string MarshalJson(const R& record) {
  return json_internal::EncodeRecord(record).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <JsonRecord R>
platform::Result<void> UnmarshalJson(const nlohmann::json& document, R& out) {
  return json_internal::DecodeRecord(document, "", out);
}

}  // namespace agent
