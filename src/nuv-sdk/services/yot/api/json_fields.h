#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ascii.h"
#include "platform/http/headers.h"

namespace nuv::yot::api {

// The value of an answer document under `key`: an exact match first, else the first key equal
// to it without regard to case ("UploadId" for "uploadId"); null when there is none.
inline const nlohmann::json* findKey(const nlohmann::json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  if (auto exact = j.find(key); exact != j.end()) return &*exact;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (platform::EqualsIgnoreCase(it.key(), key)) return &*it;
  }
  return nullptr;
}

// Decodes `key` of an answer document into `field` when the document holds it; a missing or
// null key leaves the field's zero value.
template <class T>
void readField(const nlohmann::json& j, const char* key, T& field) {
  if (const nlohmann::json* value = findKey(j, key); value && !value->is_null()) value->get_to(field);
}

template <class T>
void readField(const nlohmann::json& j, const char* key, std::optional<T>& field) {
  if (const nlohmann::json* value = findKey(j, key); value && !value->is_null()) field = value->get<T>();
}

// Whether a value counts as empty for a key that an encoding leaves out when empty: empty
// text or list, zero, false, or an absent record.
template <class T>
bool isEmptyValue(const T& value) {
  if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return value == T{};
  }
}

// A record states its JSON keys once, in document order, in its body:
//   NUV_JSON_FIELDS(f("id", self.Id); f.omitEmpty("prefix", self.Prefix))
// and is then decoded (keys matched as findKey does, missing ones keep their zero value) and encoded
// (keys in that order, those marked omitEmpty left out when empty) from that one list.
#define NUV_JSON_FIELDS(...)                        \
  template <class Self, class Fields>               \
  static void describeJson(Self& self, Fields& f) { \
    __VA_ARGS__;                                    \
  }

struct JsonFieldReader {
  const nlohmann::json& doc;
  template <class T>
  void operator()(const char* key, T& field) {
    readField(doc, key, field);
  }
  template <class T>
  void omitEmpty(const char* key, T& field) {
    readField(doc, key, field);
  }
};

struct JsonFieldWriter {
  nlohmann::ordered_json& doc;
  template <class T>
  void operator()(const char* key, const T& field) {
    if constexpr (requires { field.has_value(); }) {
      doc[key] = field.has_value() ? nlohmann::ordered_json(*field) : nlohmann::ordered_json();
    } else {
      doc[key] = field;
    }
  }
  template <class T>
  void omitEmpty(const char* key, const T& field) {
    if (!isEmptyValue(field)) (*this)(key, field);
  }
};

template <class R>
concept JsonRecord = requires(R& r, const R& c, JsonFieldReader& in, JsonFieldWriter& out) {
  R::describeJson(r, in);
  R::describeJson(c, out);
};

template <JsonRecord R>
void from_json(const nlohmann::json& j, R& record) {
  JsonFieldReader fields{j};
  R::describeJson(record, fields);
}

template <JsonRecord R>
void to_json(nlohmann::ordered_json& j, const R& record) {
  j = nlohmann::ordered_json::object();
  JsonFieldWriter fields{j};
  R::describeJson(record, fields);
}

// A document as compact JSON text; invalid UTF-8 is replaced, so encoding never fails.
inline std::string encodeJson(const nlohmann::ordered_json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <JsonRecord R>
std::string encodeJson(const R& record) {
  return encodeJson(nlohmann::ordered_json(record));
}

// The record's document, or the document null for an absent record.
template <JsonRecord R>
std::string encodeJsonOrNull(const R* record) {
  return record ? encodeJson(*record) : "null";
}

}  // namespace nuv::yot::api
