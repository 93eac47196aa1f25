#pragma once

// Records travel as MessagePack maps keyed by field name. A record type describes itself to
// msgpack-cxx, usually with MSGPACK_DEFINE_MAP(Field1, Field2, ...): integers as MessagePack
// integers, booleans as booleans, std::string as str (bytes unchanged, not necessarily
// UTF-8), std::vector<uint8_t> as bin, std::vector of records as arrays of maps. Decoding
// ignores keys the record does not know and leaves fields whose key is missing at their
// default value, so records start default-constructed.

#include <exception>
#include <string>

#include <msgpack.hpp>

#include "platform/error.h"

namespace platform::rpc {

// A msgpack-cxx output that appends to a string.
struct StringSink {
  std::string& out;
  void write(const char* data, size_t size) { out.append(data, size); }
};

template <class T>
std::string EncodeRecord(const T& record) {
  std::string out;
  StringSink sink{out};
  msgpack::pack(sink, record);
  return out;
}

// Fills a default-constructed `record` from `object`; nil reads as a record of defaults.
template <class T>
[[nodiscard]] Result<void> DecodeRecord(const msgpack::object& object, T& record) {
  if (object.type == msgpack::type::NIL) return {};
  try {
    object.convert(record);
  } catch (const std::exception& e) {
    return Fail(std::string("rpc: cannot decode record: ") + e.what());
  }
  return {};
}

}  // namespace platform::rpc
