#pragma once

// Records travel as MessagePack maps keyed by field name (or the entry's Key), in the order of
// their RECORD_FIELDS list (platform/record_fields.h). Field types and their one wire form:
//   signed and unsigned integers  MessagePack integer within the field's range
//   bool                          boolean
//   std::string                   str, bytes unchanged (not necessarily UTF-8)
//   std::vector<uint8_t>          bin
//   a record                      map
//   std::vector<record>           array of maps
// Decoding ignores keys the record does not know and leaves fields whose key is missing at
// their default value, so records start default-constructed; a value in another form (nil
// included) fails, and the error names the field. A decoded record holds at most
// kMaxDecodedBytes: a few wire bytes (an empty map) can stand for a large record.

#include <concepts>
#include <cstring>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <msgpack.hpp>

#include "platform/error.h"
#include "platform/record_fields.h"

namespace platform::rpc {

// A msgpack-cxx output that appends to a string. The packer writes every header and value
// on its own, so a write is a copy into the room at the end, made inline.
struct StringSink {
  std::string& out;
  void write(const char* data, size_t size) {
    if (size == 0) return;  // an empty value's body, whose data may be null
    const size_t at = out.size();
    out.resize_and_overwrite(at + size, [&](char* bytes, size_t) {
      std::memcpy(bytes + at, data, size);
      return at + size;
    });
  }
};
using Packer = msgpack::packer<StringSink>;
// One that only counts what would be written.
struct ByteCounter {
  size_t bytes = 0;
  void write(const char*, size_t size) { bytes += size; }
};

template <class T>
concept Record = fields::Listed<T>;

// What one decoded record may occupy: its strings, byte strings and list elements.
inline constexpr size_t kMaxDecodedBytes = size_t{128} << 20;

namespace record_detail {

// The bytes a decoding may still allocate.
struct Budget {
  size_t left = kMaxDecodedBytes;
  Result<void> Take(size_t bytes);
};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

std::string_view WireTypeName(const msgpack::object& value);
Result<void> WrongType(const msgpack::object& value, std::string_view wanted);
// "name: <inner text>" or "name<inner text>" when the inner text opens with an index.
Result<void> InField(std::string_view name, const Result<void>& inner);
Result<void> AtIndex(size_t index, const Result<void>& inner);
// The error of a whole record as callers see it: "rpc: cannot decode record: <path>: <reason>".
Result<void> Described(const Result<void>& decoded);
// The value of `key` in `map`, looked for from entry `hint` on (the writer's order makes the
// next entry the usual match); null when the key is absent.
const msgpack::object* FindKey(const msgpack::object_map& map, std::string_view key, uint32_t& hint);
Result<void> DecodeSigned(const msgpack::object& value, int64_t min, int64_t max, int64_t& out);
Result<void> DecodeUnsigned(const msgpack::object& value, uint64_t max, uint64_t& out);

template <class Pk, class T>
void Encode(Pk& pk, const T& value);
template <class T>
Result<void> Decode(const msgpack::object& value, T& out, Budget& budget);

// One entry, its key then its value: a function for each field type, called by the record's
// visitor, encodes a GetTask reply in a tenth fewer instructions than the same code inside it.
template <class Pk, class T>
void EncodeEntry(Pk& pk, std::string_view key, const T& field) {
  pk.pack_str(static_cast<uint32_t>(key.size()));
  pk.pack_str_body(key.data(), static_cast<uint32_t>(key.size()));
  Encode(pk, field);
}

template <class Pk, Record T>
void EncodeFields(Pk& pk, const T& record) {
  uint32_t count = 0;
  T::VisitFields(record, [&count](const auto&, const auto&) { ++count; });
  pk.pack_map(count);
  T::VisitFields(record, [&pk](const auto& spec, const auto& field) { EncodeEntry(pk, spec.key, field); });
}

template <Record T>
Result<void> DecodeFields(const msgpack::object& value, T& record, Budget& budget) {
  if (value.type != msgpack::type::MAP) return WrongType(value, "map");
  Result<void> result;
  uint32_t hint = 0;
  T::VisitFields(record, [&](const auto& spec, auto& field) {
    if (!result) return;
    if (const msgpack::object* found = FindKey(value.via.map, spec.key, hint)) {
      result = InField(spec.key, Decode(*found, field, budget));
    }
  });
  return result;
}

template <class Pk, class T>
void Encode(Pk& pk, const T& value) {
  if constexpr (std::same_as<T, bool>) {
    value ? pk.pack_true() : pk.pack_false();
  } else if constexpr (Integer<T>) {
    pk.pack(value);
  } else if constexpr (std::same_as<T, std::string>) {
    pk.pack_str(static_cast<uint32_t>(value.size()));
    pk.pack_str_body(value.data(), static_cast<uint32_t>(value.size()));
  } else if constexpr (std::same_as<T, std::vector<uint8_t>>) {
    pk.pack_bin(static_cast<uint32_t>(value.size()));
    pk.pack_bin_body(reinterpret_cast<const char*>(value.data()), static_cast<uint32_t>(value.size()));
  } else if constexpr (IsVector<T>::value) {
    pk.pack_array(static_cast<uint32_t>(value.size()));
    for (const auto& element : value) Encode(pk, element);
  } else {
    static_assert(Record<T>, "a field type the channel does not carry");
    EncodeFields(pk, value);
  }
}

template <class T>
Result<void> Decode(const msgpack::object& value, T& out, Budget& budget) {
  if constexpr (std::same_as<T, bool>) {
    if (value.type != msgpack::type::BOOLEAN) return WrongType(value, "bool");
    out = value.via.boolean;
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    int64_t wide = 0;
    auto ok = DecodeSigned(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), wide);
    if (!ok) return ok;
    out = static_cast<T>(wide);
  } else if constexpr (Integer<T>) {
    uint64_t wide = 0;
    auto ok = DecodeUnsigned(value, std::numeric_limits<T>::max(), wide);
    if (!ok) return ok;
    out = static_cast<T>(wide);
  } else if constexpr (std::same_as<T, std::string>) {
    if (value.type != msgpack::type::STR) return WrongType(value, "str");
    if (auto room = budget.Take(value.via.str.size); !room) return room;
    out.assign(value.via.str.ptr, value.via.str.size);
  } else if constexpr (std::same_as<T, std::vector<uint8_t>>) {
    if (value.type != msgpack::type::BIN) return WrongType(value, "bin");
    if (auto room = budget.Take(value.via.bin.size); !room) return room;
    const auto* bytes = reinterpret_cast<const uint8_t*>(value.via.bin.ptr);
    out.assign(bytes, bytes + value.via.bin.size);
  } else if constexpr (IsVector<T>::value) {
    if (value.type != msgpack::type::ARRAY) return WrongType(value, "array");
    if (auto room = budget.Take(size_t{value.via.array.size} * sizeof(typename T::value_type)); !room) return room;
    out.assign(value.via.array.size, typename T::value_type{});
    for (uint32_t i = 0; i < value.via.array.size; ++i) {
      if (auto element = AtIndex(i, Decode(value.via.array.ptr[i], out[i], budget)); !element) return element;
    }
  } else {
    static_assert(Record<T>, "a field type the channel does not carry");
    return DecodeFields(value, out, budget);
  }
  return {};
}

}  // namespace record_detail

template <Record T>
std::string EncodeRecord(const T& record) {
  std::string out;
  StringSink sink{out};
  Packer pk(sink);
  record_detail::EncodeFields(pk, record);
  return out;
}

// The length of EncodeRecord(record), found without writing it.
template <Record T>
size_t EncodedSize(const T& record) {
  ByteCounter counter;
  msgpack::packer<ByteCounter> pk(counter);
  record_detail::EncodeFields(pk, record);
  return counter.bytes;
}

// Fills a default-constructed `record` from `object`; nil reads as a record of defaults.
// Fails with "rpc: cannot decode record: <field path>: ..." and leaves `record` partly filled.
template <Record T>
Result<void> DecodeRecord(const msgpack::object& object, T& record) {
  if (object.type == msgpack::type::NIL) return {};
  record_detail::Budget budget;
  return record_detail::Described(record_detail::DecodeFields(object, record, budget));
}

}  // namespace platform::rpc
