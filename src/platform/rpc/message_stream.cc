#include "platform/rpc/message_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace platform::rpc {
namespace {

// A buffer that grew for one large message is given back once it is empty.
constexpr size_t kKeptCapacity = 64 * 1024;
// Room past the limit for the read that shows a message to be too large.
constexpr size_t kReadSlack = 64 * 1024;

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
  msgpack::object_handle message;
  try {
    // Without a reference function every string is copied into the message's zone.
    message = msgpack::unpack(bytes.data(), size, nullptr, nullptr,
                              msgpack::unpack_limit(limits_.max_objects, limits_.max_objects, limits_.max_bytes,
                                                    limits_.max_bytes, limits_.max_bytes, limits_.max_depth + 1));
  } catch (const std::exception& e) {
    return Fail(std::string("rpc: malformed message: ") + e.what());
  }
  scanner_.Reset();
  start_ += size;
  if (start_ == end_) {
    start_ = end_ = 0;
    if (buffer_.size() > kKeptCapacity) std::string().swap(buffer_);
  }
  return Message{std::move(message), size};
}

}  // namespace platform::rpc
