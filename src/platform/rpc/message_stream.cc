#include "platform/rpc/message_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

namespace platform::rpc {
namespace {

// A buffer that grew for one large message is given back once it is empty.
constexpr size_t kKeptCapacity = 64 * 1024;
// Room past the limit for the read that shows a message to be too large.
constexpr size_t kReadSlack = 64 * 1024;
// What decoding allocates per value at most: the value itself in its container's array
// (a map's pair is two), its alignment and an ext value's type byte.
constexpr size_t kDecodedBytesPerValue = sizeof(msgpack::object) + alignof(msgpack::object);
// The zone itself, and the header of its one block.
constexpr size_t kZoneBytes = sizeof(msgpack::zone) + 2 * sizeof(void*);

}  // namespace

MessageStream::MessageStream(const MessageLimits& limits) : limits_(limits), scanner_(limits) {}

void MessageStream::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (buffer_.size() - end_ < bytes.size()) {
    Compact();
    if (buffer_.size() - end_ < bytes.size()) {
      buffer_.resize(std::max(end_ + bytes.size(), std::min(2 * buffer_.size(), limits_.max_bytes + kReadSlack)));
    }
  }
  std::memcpy(buffer_.data() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

void MessageStream::Compact() {
  if (start_ == 0) return;
  std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
}

Result<std::optional<MessageStream::Message>> MessageStream::Next() {
  const std::string_view bytes(buffer_.data() + start_, end_ - start_);
  switch (scanner_.Scan(bytes)) {
    case MessageScanner::State::kInvalid:
      return Fail(scanner_.error());
    case MessageScanner::State::kIncomplete:
      return std::nullopt;
    case MessageScanner::State::kComplete:
      break;
  }
  const size_t size = scanner_.size();
  // One block holds every value and a copy of every payload, so nothing grows later.
  const size_t block = scanner_.objects() * kDecodedBytesPerValue + scanner_.payload_bytes();
  msgpack::object_handle message;
  try {
    auto zone = std::make_unique<msgpack::zone>(block);
    // Without a reference function every string is copied into the message's zone.
    msgpack::object decoded =
        msgpack::unpack(*zone, bytes.data(), size, nullptr, nullptr,
                        msgpack::unpack_limit(limits_.max_objects, limits_.max_objects, limits_.max_bytes,
                                              limits_.max_bytes, limits_.max_bytes, limits_.max_depth + 1));
    message = msgpack::object_handle(decoded, std::move(zone));
  } catch (const std::exception& e) {
    return Fail(std::string("rpc: malformed message: ") + e.what());
  }
  scanner_.Reset();
  start_ += size;
  if (start_ == end_) {
    start_ = end_ = 0;
    if (buffer_.size() > kKeptCapacity) std::string().swap(buffer_);
  }
  return Message{std::move(message), size, kZoneBytes + block};
}

}  // namespace platform::rpc
