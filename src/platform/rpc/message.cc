/*
 * Builds and checks the two message arrays of the channel. The encoders pack the array header,
 * type, id and method or error with msgpack, then append the record bytes verbatim, so a record
 * must already be exactly one encoded MessagePack value. The parsers check the array's shape and
 * return views and pointers into the decoded object.
 */
#include "platform/rpc/message.h"

#include "platform/rpc/record.h"

namespace platform::rpc {
namespace {

constexpr uint64_t kRequestType = 0;
constexpr uint64_t kReplyType = 1;

// The four-element array of either message, checked for its type tag and message id.
Result<const msgpack::object*> Elements(const msgpack::object& message, uint64_t type, uint32_t& id) {
  if (message.type != msgpack::type::ARRAY || message.via.array.size != 4)
    return Fail("rpc: message is not an array of four");
  const msgpack::object* e = message.via.array.ptr;
  if (e[0].type != msgpack::type::POSITIVE_INTEGER || e[0].via.u64 != type)
    return Fail("rpc: unexpected message type");
  // Ids above UINT32_MAX are rejected rather than truncated by the cast below.
  if (e[1].type != msgpack::type::POSITIVE_INTEGER || e[1].via.u64 > UINT32_MAX)
    return Fail("rpc: malformed message id");
  id = static_cast<uint32_t>(e[1].via.u64);
  return e;
}

// The array header, type tag and message id that open both messages.
void OpenMessage(msgpack::packer<StringSink>& pk, uint64_t type, uint32_t id) {
  pk.pack_array(4);
  pk.pack(type);
  pk.pack(id);
}

void PackText(msgpack::packer<StringSink>& pk, std::string_view text) {
  pk.pack_str(static_cast<uint32_t>(text.size()));
  pk.pack_str_body(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace

std::string EncodeRequest(uint32_t id, std::string_view method, std::string_view record) {
  std::string out;
  StringSink sink{out};
  msgpack::packer<StringSink> pk(sink);
  OpenMessage(pk, kRequestType, id);
  PackText(pk, method);
  // The parameters are an array of exactly one element: the record appended on the next line.
  pk.pack_array(1);
  out += record;
  return out;
}

std::string EncodeReply(uint32_t id, std::string_view record) {
  std::string out;
  StringSink sink{out};
  msgpack::packer<StringSink> pk(sink);
  OpenMessage(pk, kReplyType, id);
  pk.pack_nil();
  out += record;
  return out;
}

std::string EncodeErrorReply(uint32_t id, std::string_view error) {
  std::string out;
  StringSink sink{out};
  msgpack::packer<StringSink> pk(sink);
  OpenMessage(pk, kReplyType, id);
  PackText(pk, error);
  pk.pack_nil();
  return out;
}

Result<Request> ParseRequest(const msgpack::object& message) {
  Request request;
  auto e = Elements(message, kRequestType, request.id);
  if (!e) return Fail(e.error());
  const msgpack::object& method = (*e)[2];
  const msgpack::object& params = (*e)[3];
  if (method.type != msgpack::type::STR) return Fail("rpc: method name is not a string");
  if (params.type != msgpack::type::ARRAY) return Fail("rpc: request parameters are not an array");
  request.method = std::string_view(method.via.str.ptr, method.via.str.size);
  // Any other element count leaves record null for the caller to reject. For example, [0, 7,
  // "Ping", []] parses with a null record.
  if (params.via.array.size == 1) request.record = &params.via.array.ptr[0];
  return request;
}

Result<Reply> ParseReply(const msgpack::object& message) {
  Reply reply;
  auto e = Elements(message, kReplyType, reply.id);
  if (!e) return Fail(e.error());
  const msgpack::object& error = (*e)[2];
  if (error.type == msgpack::type::STR) {
    // The error text is copied, unlike the method of a request, which stays a view into the
    // message.
    reply.error.emplace(error.via.str.ptr, error.via.str.size);
  } else if (error.type != msgpack::type::NIL) {
    return Fail("rpc: reply error is not a string");
  }
  // The record is not checked here; it may be nil, as in an error reply.
  reply.record = &(*e)[3];
  return reply;
}

}  // namespace platform::rpc
