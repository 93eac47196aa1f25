#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::rpc {

// What one MessagePack message may hold. Every value counts as an object: map keys and
// values, array elements, and the containers themselves.
struct MessageLimits {
  size_t max_bytes = 0;
  size_t max_objects = 0;
  size_t max_depth = 0;
};

// Finds where a MessagePack message ends while its bytes arrive, without decoding it, and
// refuses a message as soon as its headers break the limits: a container announcing more
// elements than the bytes the message may still hold, a string longer than the room left,
// more objects or deeper nesting than allowed, or a byte that opens no MessagePack value.
// So nothing is allocated for a message until all of it is there, and then no more than
// its bytes can describe. Each Scan resumes where the previous one stopped.
class MessageScanner {
 public:
  enum class State { kIncomplete, kComplete, kInvalid };

  explicit MessageScanner(const MessageLimits& limits);

  // `bytes` holds the message from its first byte on (and possibly more after it); each call
  // passes at least the bytes the previous call saw.
  State Scan(std::string_view bytes);
  // The length of the message once Scan reported kComplete.
  size_t size() const { return pos_; }
  // What the message scanned so far holds: its values, and the bytes of its str, bin and
  // ext payloads.
  size_t objects() const { return objects_; }
  size_t payload_bytes() const { return payload_bytes_; }
  // Why Scan reported kInvalid.
  const std::string& error() const { return error_; }
  // Starts over for the next message.
  void Reset();

 private:
  State Invalid(std::string text);
  // One value ended: counts it against its container and closes containers that are full.
  bool ValueEnded();

  MessageLimits limits_;
  size_t pos_ = 0;
  size_t payload_left_ = 0;  // bytes of a str, bin or ext value still to pass
  size_t payload_bytes_ = 0;
  size_t objects_ = 0;
  std::vector<uint64_t> open_;  // values still due in each open container; the message is one
  std::string error_;
};

}  // namespace platform::rpc
