/*
 * Finds where one MessagePack value ends in a growing buffer without decoding it, and enforces the
 * byte, value-count and depth limits while scanning. Each call to Scan expects the same bytes as
 * before, possibly longer; pos_ and the open_ stack carry over, so each byte is examined once.
 * open_ holds, for each open container, the values still to come, and starts with one slot for the
 * top-level value; the value is complete when the stack empties. Reset must run before a new
 * message is scanned.
 */
#include "platform/rpc/message_scanner.h"

#include "platform/sprintf.h"

namespace platform::rpc {
namespace {

// The shape of the value a header byte opens.
struct Header {
  size_t length = 1;       // header bytes, the type byte included
  size_t count_bytes = 0;  // big-endian length or element count after the type byte
  size_t fixed = 0;        // length or count carried in the type byte, or a fixed payload
  enum Kind { kScalar, kPayload, kArray, kMap, kReserved } kind = kScalar;
};

Header Classify(uint8_t b) {
  // Positive fixints 0x00 to 0x7f and negative fixints 0xe0 to 0xff are single-byte values.
  if (b <= 0x7f || b >= 0xe0) return {};                     // fixint
  if (b <= 0x8f) return {1, 0, size_t{b} & 0x0f, Header::kMap};  // fixmap
  if (b <= 0x9f) return {1, 0, size_t{b} & 0x0f, Header::kArray};
  if (b <= 0xbf) return {1, 0, size_t{b} & 0x1f, Header::kPayload};  // fixstr
  switch (b) {
    case 0xc0: case 0xc2: case 0xc3: return {};                           // nil, false, true
    case 0xc4: return {2, 1, 0, Header::kPayload};                        // bin 8
    case 0xc5: return {3, 2, 0, Header::kPayload};
    case 0xc6: return {5, 4, 0, Header::kPayload};
    case 0xc7: return {3, 1, 0, Header::kPayload};                        // ext 8 (length, type)
    case 0xc8: return {4, 2, 0, Header::kPayload};
    case 0xc9: return {6, 4, 0, Header::kPayload};
    case 0xca: return {5, 0, 0, Header::kScalar};                         // float 32
    case 0xcb: return {9, 0, 0, Header::kScalar};
    case 0xcc: case 0xd0: return {2, 0, 0, Header::kScalar};              // 8-bit integers
    case 0xcd: case 0xd1: return {3, 0, 0, Header::kScalar};
    case 0xce: case 0xd2: return {5, 0, 0, Header::kScalar};
    case 0xcf: case 0xd3: return {9, 0, 0, Header::kScalar};
    case 0xd4: return {2, 0, 1, Header::kPayload};                        // fixext 1 (type byte)
    case 0xd5: return {2, 0, 2, Header::kPayload};
    case 0xd6: return {2, 0, 4, Header::kPayload};
    case 0xd7: return {2, 0, 8, Header::kPayload};
    case 0xd8: return {2, 0, 16, Header::kPayload};
    case 0xd9: return {2, 1, 0, Header::kPayload};                        // str 8
    case 0xda: return {3, 2, 0, Header::kPayload};
    case 0xdb: return {5, 4, 0, Header::kPayload};
    case 0xdc: return {3, 2, 0, Header::kArray};
    case 0xdd: return {5, 4, 0, Header::kArray};
    case 0xde: return {3, 2, 0, Header::kMap};
    case 0xdf: return {5, 4, 0, Header::kMap};
    default: return {1, 0, 0, Header::kReserved};                          // 0xc1
  }
}

uint64_t BigEndian(const char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

}  // namespace

MessageScanner::MessageScanner(const MessageLimits& limits) : limits_(limits) { Reset(); }

void MessageScanner::Reset() {
  pos_ = 0;
  payload_left_ = 0;
  payload_bytes_ = 0;
  // Starts at 1 so that the top-level value itself counts toward max_objects.
  objects_ = 1;
  open_.assign(1, 1);
  error_.clear();
}

MessageScanner::State MessageScanner::Invalid(std::string text) {
  error_ = std::move(text);
  return State::kInvalid;
}

bool MessageScanner::ValueEnded() {
  // Marks one value of the innermost container as done, then closes every container left with
  // nothing to await. Example: after [1, 2] opens, open_ is {0, 2}; the second scalar makes it {0,
  // 0}, both entries pop, and the message is complete.
  --open_.back();
  while (!open_.empty() && open_.back() == 0) open_.pop_back();
  return open_.empty();
}

MessageScanner::State MessageScanner::Scan(std::string_view bytes) {
  // Both outcomes stick until Reset: a recorded error keeps returning kInvalid, and an empty stack
  // keeps returning kComplete.
  if (!error_.empty()) return State::kInvalid;
  if (open_.empty()) return State::kComplete;
  for (;;) {
    if (payload_left_ > 0) {
      // Payload bytes are skipped, not read, and the skip may span several calls.
      const size_t step = std::min(payload_left_, bytes.size() - pos_);
      pos_ += step;
      payload_left_ -= step;
      if (payload_left_ > 0) return State::kIncomplete;
      if (ValueEnded()) return State::kComplete;
      continue;
    }
    if (pos_ >= bytes.size()) return State::kIncomplete;
    const Header h = Classify(static_cast<uint8_t>(bytes[pos_]));
    if (h.kind == Header::kReserved) return Invalid("rpc: malformed message: reserved byte 0xc1");
    // Checked before waiting for the rest of the header, so a header that cannot fit under
    // max_bytes fails at once instead of waiting for more bytes.
    if (pos_ + h.length > limits_.max_bytes) return Invalid(Sprintf("rpc: message exceeds %d bytes", limits_.max_bytes));
    if (pos_ + h.length > bytes.size()) return State::kIncomplete;
    // For ext formats, h.length already covers the ext-type byte, so n is only the data that
    // follows it.
    const uint64_t n = h.count_bytes > 0 ? BigEndian(bytes.data() + pos_ + 1, h.count_bytes) : h.fixed;
    pos_ += h.length;
    // What the bytes after this header may still hold.
    const size_t room = limits_.max_bytes - pos_;
    switch (h.kind) {
      case Header::kScalar:
        if (ValueEnded()) return State::kComplete;
        break;
      case Header::kPayload:
        if (n > room) return Invalid(Sprintf("rpc: message exceeds %d bytes", limits_.max_bytes));
        payload_left_ = n;
        payload_bytes_ += n;
        // An empty string, bin or ext ends its value at once, because no payload step will follow.
        if (n == 0 && ValueEnded()) return State::kComplete;
        break;
      case Header::kArray:
      case Header::kMap: {
        const uint64_t values = h.kind == Header::kMap ? 2 * n : n;
        // Each value takes at least one byte.
        if (values > room) return Invalid("rpc: malformed message: container larger than the message can hold");
        // Example with kRequestLimits (256 values): once 19 values are counted, an array header of
        // 300 fails here, since 300 > 237.
        if (values > limits_.max_objects - objects_) {
          return Invalid(Sprintf("rpc: message holds more than %d objects", limits_.max_objects));
        }
        objects_ += values;
        // An empty container is a finished value and opens no level.
        if (values == 0) {
          if (ValueEnded()) return State::kComplete;
          break;
        }
        // Example with max_depth 16: the top-level slot plus 16 nested containers make the size
        // 17, so a 17th nested container is refused.
        if (open_.size() > limits_.max_depth) {
          return Invalid(Sprintf("rpc: message nests deeper than %d levels", limits_.max_depth));
        }
        --open_.back();  // the container is a value of its parent, which stays open
        open_.push_back(values);
        break;
      }
      case Header::kReserved:
        break;
    }
  }
}

}  // namespace platform::rpc
