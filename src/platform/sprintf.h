#pragma once

// Go-style printf formatting: the verbs, flags, width and precision of Go's fmt package,
// with its markers for a missing, extra or mistyped argument. Formatting never fails.
//
// Records opt in to %v / %+v / %#v with a member
//   void GoFormat(platform::GoRecord& r) const { r.Type("pkg.Name"); r.Field("A", a); ... }
// which RECORD_DUMPED_AS writes from the record's field list (platform/record_fields.h), where
// the fields holding secrets name their masks, so no caller can print a secret by accident.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error.h"

namespace platform {

// Go's []byte: %s and %q print the bytes, %x hex, %v and %d the list of byte values.
struct Bytes {
  std::string_view data;
};

// What the formatter knows of one argument: its Go kind, its Go type name (for %#v and the
// markers) and its contents.
struct GoValue {
  enum class Kind : uint8_t {
    kNil,  // an untyped nil, or a typed nil pointer when `type` is set
    kBool,
    kInt,
    kUint,
    kFloat,
    kString,
    kBytes,
    kError,
    kSlice,
    kMap,
    kRecord,
    kPointer,
  };
  Kind kind = Kind::kNil;
  std::string type;
  bool boolean = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
  int float_bits = 64;
  std::string text;                 // string, bytes, error message
  std::vector<GoValue> items;       // slice elements; map keys and values alternating;
                                    // record fields; the one pointee of a pointer
  std::vector<std::string> names;   // record field names
};

class GoRecord;

template <class T>
concept GoFormattable = requires(const T& t, GoRecord& r) { t.GoFormat(r); };

namespace sprintf_internal {
template <class T>
void Convert(const T& value, GoValue& out);
std::string Format(std::string_view format, std::span<const GoValue> args);
}  // namespace sprintf_internal

// The sink a record's GoFormat hook describes itself to.
class GoRecord {
 public:
  explicit GoRecord(GoValue& out) : out_(out) {}

  void Type(std::string_view name) { out_.type = name; }

  template <class T>
  void Field(std::string_view name, const T& value) {
    out_.names.emplace_back(name);
    sprintf_internal::Convert(value, out_.items.emplace_back());
  }

 private:
  GoValue& out_;
};

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  std::array<GoValue, sizeof...(Args)> values;
  [[maybe_unused]] size_t next = 0;
  (sprintf_internal::Convert(args, values[next++]), ...);
  return sprintf_internal::Format(format, values);
}

namespace sprintf_internal {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
struct IsSmartPointer : std::false_type {};
template <class T, class D>
struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {};
template <class T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};

template <class T>
std::string GoTypeName();

template <class T>
void ConvertRecordPointer(const T* record, GoValue& out) {
  if (record == nullptr) {
    out.kind = GoValue::Kind::kNil;
    out.type = "*" + GoTypeName<T>();
    return;
  }
  out.kind = GoValue::Kind::kPointer;
  Convert(*record, out.items.emplace_back());
  out.type = "*" + out.items.front().type;
}

template <class T>
void Convert(const T& value, GoValue& out) {
  using U = std::remove_cvref_t<T>;
  using K = GoValue::Kind;
  if constexpr (std::is_same_v<U, bool>) {
    out.kind = K::kBool;
    out.type = "bool";
    out.boolean = value;
  } else if constexpr (std::is_same_v<U, char>) {
    out.kind = K::kInt;
    out.type = "int32";
    out.int_value = static_cast<unsigned char>(value);
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    out.kind = K::kInt;
    out.type = std::is_same_v<U, int> ? "int" : "int" + std::to_string(8 * sizeof(U));
    out.int_value = value;
  } else if constexpr (std::is_integral_v<U>) {
    out.kind = K::kUint;
    out.type = "uint" + std::to_string(8 * sizeof(U));
    out.uint_value = value;
  } else if constexpr (std::is_enum_v<U>) {
    Convert(static_cast<std::underlying_type_t<U>>(value), out);
  } else if constexpr (std::is_floating_point_v<U>) {
    out.kind = K::kFloat;
    out.float_bits = sizeof(U) == 4 ? 32 : 64;
    out.type = out.float_bits == 32 ? "float32" : "float64";
    out.float_value = static_cast<double>(value);
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    out.kind = K::kNil;
  } else if constexpr (std::is_pointer_v<U> && std::is_convertible_v<U, std::string_view>) {
    if (value == nullptr) {
      out.kind = K::kNil;
      out.type = "*uint8";
    } else {
      out.kind = K::kString;
      out.type = "string";
      out.text = value;
    }
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    out.kind = K::kString;
    out.type = "string";
    out.text = std::string_view(value);
  } else if constexpr (std::is_same_v<U, Bytes>) {
    out.kind = K::kBytes;
    out.type = "[]uint8";
    out.text = value.data;
  } else if constexpr (std::is_same_v<U, std::vector<uint8_t>>) {
    out.kind = K::kBytes;
    out.type = "[]uint8";
    out.text.assign(value.begin(), value.end());
  } else if constexpr (std::is_same_v<U, Error>) {
    out.kind = K::kError;
    out.type = "*errors.errorString";
    out.text = value.Message();
  } else if constexpr (IsVector<U>::value) {
    out.kind = K::kSlice;
    for (const auto& element : value) Convert(element, out.items.emplace_back());
    out.type = "[]" + (out.items.empty() ? GoTypeName<typename U::value_type>()
                                         : out.items.front().type);
  } else if constexpr (IsMap<U>::value) {
    out.kind = K::kMap;
    for (const auto& [k, v] : value) {
      Convert(k, out.items.emplace_back());
      Convert(v, out.items.emplace_back());
    }
    out.type = "map[" + GoTypeName<typename U::key_type>() + "]" +
               GoTypeName<typename U::mapped_type>();
  } else if constexpr (GoFormattable<U>) {
    out.kind = K::kRecord;
    GoRecord record(out);
    value.GoFormat(record);
  } else if constexpr (std::is_pointer_v<U> && GoFormattable<std::remove_cv_t<std::remove_pointer_t<U>>>) {
    ConvertRecordPointer(value, out);
  } else if constexpr (IsSmartPointer<U>::value && GoFormattable<typename U::element_type>) {
    ConvertRecordPointer(value.get(), out);
  } else {
    static_assert(sizeof(U) == 0, "platform::Sprintf: unsupported argument type");
  }
}

// The Go type name of T, for empty containers and nil pointers.
template <class T>
std::string GoTypeName() {
  if constexpr (std::is_default_constructible_v<T>) {
    GoValue probe;
    Convert(T{}, probe);
    return probe.type;
  } else {
    return "struct {}";
  }
}

}  // namespace sprintf_internal
}  // namespace platform
