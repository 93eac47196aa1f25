/*
 * Formats decoding errors and makes the type and integer range checks that the Decode templates in
 * record.h call. A failure starts as a reason opening with ": ". As the error leaves each
 * container, InField or AtIndex puts a field name or "[i]" in front of it. Described then drops
 * the mark and adds the prefix callers see. Budget caps what one record's decoding may allocate,
 * and FindKey searches a decoded map starting after the last match.
 */
#include "platform/rpc/record.h"

#include "platform/sprintf.h"

namespace platform::rpc::record_detail {
namespace {

// A decoding error is "<path><reason>": the reason opens with ": ", and each enclosing
// field or index is put in front of the path as the error travels outwards.
constexpr std::string_view kReasonMark = ": ";

Result<void> Prefixed(std::string prefix, const Result<void>& inner) {
  if (inner) return {};
  const std::string& text = inner.error().Message();
  // Names are joined with a dot, while reasons and indexes are joined directly. For example, "id"
  // failing with ": want int, got str" becomes "id: want int, got str"; AtIndex(2) makes it
  // "[2].id: ..."; InField("tasks") then makes it "tasks[2].id: ...".
  const bool joined = text.starts_with(kReasonMark) || text.starts_with("[");
  return Fail(std::move(prefix) + (joined ? "" : ".") + text);
}

Result<void> Reason(std::string text) { return Fail(std::string(kReasonMark) + text); }

}  // namespace

Result<void> Budget::Take(size_t bytes) {
  // The check comes before the subtraction, so left never wraps, and a refused take leaves it
  // unchanged.
  if (bytes > left) return Reason(Sprintf("decoded record exceeds %d bytes", kMaxDecodedBytes));
  left -= bytes;
  return {};
}

std::string_view WireTypeName(const msgpack::object& value) {
  switch (value.type) {
    case msgpack::type::NIL: return "nil";
    case msgpack::type::BOOLEAN: return "bool";
    case msgpack::type::POSITIVE_INTEGER:
    case msgpack::type::NEGATIVE_INTEGER: return "int";
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: return "float";
    case msgpack::type::STR: return "str";
    case msgpack::type::BIN: return "bin";
    case msgpack::type::ARRAY: return "array";
    case msgpack::type::MAP: return "map";
    case msgpack::type::EXT: return "ext";
  }
  return "unknown";
}

Result<void> WrongType(const msgpack::object& value, std::string_view wanted) {
  return Reason(Sprintf("want %s, got %s", wanted, WireTypeName(value)));
}

Result<void> InField(std::string_view name, const Result<void>& inner) { return Prefixed(std::string(name), inner); }

Result<void> AtIndex(size_t index, const Result<void>& inner) {
  return Prefixed("[" + std::to_string(index) + "]", inner);
}

Result<void> Described(const Result<void>& decoded) {
  if (decoded) return {};
  std::string_view text = decoded.error().Message();
  if (text.starts_with(kReasonMark)) text.remove_prefix(kReasonMark.size());
  return Fail("rpc: cannot decode record: " + std::string(text));
}

const msgpack::object* FindKey(const msgpack::object_map& map, std::string_view key, uint32_t& hint) {
  for (uint32_t n = 0; n < map.size; ++n) {
    // The index wraps round the end so each entry is tried once: with 5 entries and hint 3, the
    // order is 3, 4, 0, 1, 2.
    const uint32_t i = hint + n < map.size ? hint + n : hint + n - map.size;
    const msgpack::object& k = map.ptr[i].key;
    // Keys other than str never match. When a key repeats, the first one reached from hint wins.
    if (k.type == msgpack::type::STR && std::string_view(k.via.str.ptr, k.via.str.size) == key) {
      hint = i + 1 < map.size ? i + 1 : 0;
      return &map.ptr[i].val;
    }
  }
  return nullptr;
}

Result<void> DecodeSigned(const msgpack::object& value, int64_t min, int64_t max, int64_t& out) {
  if (value.type == msgpack::type::POSITIVE_INTEGER) {
    // The max of a signed type is never negative, so the cast keeps its value. A NEGATIVE_INTEGER
    // needs only the min check.
    if (value.via.u64 > static_cast<uint64_t>(max)) return Reason(Sprintf("integer %d out of range", value.via.u64));
    out = static_cast<int64_t>(value.via.u64);
    return {};
  }
  if (value.type == msgpack::type::NEGATIVE_INTEGER) {
    if (value.via.i64 < min) return Reason(Sprintf("integer %d out of range", value.via.i64));
    out = value.via.i64;
    return {};
  }
  return WrongType(value, "int");
}

Result<void> DecodeUnsigned(const msgpack::object& value, uint64_t max, uint64_t& out) {
  if (value.type == msgpack::type::POSITIVE_INTEGER && value.via.u64 <= max) {
    out = value.via.u64;
    return {};
  }
  if (value.type == msgpack::type::POSITIVE_INTEGER || value.type == msgpack::type::NEGATIVE_INTEGER) {
    return Reason("integer out of range");
  }
  return WrongType(value, "int");
}

}  // namespace platform::rpc::record_detail
