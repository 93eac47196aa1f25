#include "uuid/uuid.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace uuid {
namespace {

constexpr std::array<size_t, 5> kGroupDigits = {8, 4, 4, 4, 12};
constexpr std::string_view kUrnPrefix = "urn:uuid:";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

platform::Error InvalidString(std::string_view text) {
  return platform::Error("uuid: invalid UUID string: " + std::string(text));
}

platform::Error InvalidHexByte(char c) {
  char text[48];
  std::snprintf(text, sizeof text, "uuid: invalid hexadecimal digit U+%04X",
                static_cast<unsigned>(static_cast<unsigned char>(c)));
  return platform::Error(text);
}

// Random bytes drawn from the cryptographic source for many UUIDs at once: each draw takes
// the source's lock and a system call, which cost more than the rest of making a transfer
// id. A forked child draws afresh, so that it never repeats its parent's UUIDs.
class RandomBatch {
 public:
  void Take(uint8_t* out, size_t n) {
    if (used_ + n > sizeof bytes_ || generation_ != Forks().load(std::memory_order_relaxed)) Refill();
    std::memcpy(out, bytes_ + used_, n);
    used_ += n;
  }

 private:
  static std::atomic<uint64_t>& Forks() {
    static std::atomic<uint64_t> forks{0};
    static const bool registered =
        pthread_atfork(nullptr, nullptr, [] { Forks().fetch_add(1, std::memory_order_relaxed); }) == 0;
    (void)registered;
    return forks;
  }
  void Refill() {
    generation_ = Forks().load(std::memory_order_relaxed);
    // The random source only fails when the system cannot seed it at all; a transfer id
    // without randomness would collide, so this is not a state to continue in.
    if (RAND_bytes(bytes_, static_cast<int>(sizeof bytes_)) != 1) std::abort();
    used_ = 0;
  }

  uint8_t bytes_[4096];
  size_t used_ = sizeof bytes_;
  uint64_t generation_ = 0;
};

UUID MustParse(std::string_view text) {
  UUID id;
  if (!id.UnmarshalText(text)) std::abort();
  return id;
}

}  // namespace

std::string UUID::String() const {
  const Text text = CanonicalText();
  return std::string(text.data(), text.size());
}

UUID::Text UUID::CanonicalText() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Where the two digits of each byte go; a dash stands before the second to fifth group.
  static constexpr std::array<uint8_t, 16> kAt = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  Text out;
  out[8] = out[13] = out[18] = out[23] = '-';
  for (size_t byte = 0; byte < bytes_.size(); ++byte) {
    out[kAt[byte]] = kDigits[bytes_[byte] >> 4];
    out[kAt[byte] + 1] = kDigits[bytes_[byte] & 0x0f];
  }
  return out;
}

platform::Result<void> UUID::UnmarshalText(std::string_view text) {
  if (text.size() < 32) return platform::Fail(InvalidString(text));
  std::string_view rest = text;
  if (rest.starts_with(kUrnPrefix)) {
    rest.remove_prefix(kUrnPrefix.size());
  } else if (rest.front() == '{') {
    rest.remove_prefix(1);
  }
  size_t byte = 0;
  for (size_t digits : kGroupDigits) {
    if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    // A prefix or stray dashes can leave fewer digits than the group needs.
    if (rest.size() < digits) return platform::Fail(InvalidString(text));
    for (size_t i = 0; i < digits; i += 2, ++byte) {
      int high = HexValue(rest[i]);
      if (high < 0) return platform::Fail(InvalidHexByte(rest[i]));
      int low = HexValue(rest[i + 1]);
      if (low < 0) return platform::Fail(InvalidHexByte(rest[i + 1]));
      bytes_[byte] = static_cast<uint8_t>(high << 4 | low);
    }
    rest.remove_prefix(digits);
  }
  return {};
}

UUID NewV4() {
  thread_local RandomBatch batch;
  std::array<uint8_t, 16> bytes{};
  batch.Take(bytes.data(), bytes.size());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  return UUID(bytes);
}

const UUID& NamespaceDNS() {
  static const UUID* id = new UUID(MustParse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
  return *id;
}
const UUID& NamespaceURL() {
  static const UUID* id = new UUID(MustParse("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
  return *id;
}
const UUID& NamespaceOID() {
  static const UUID* id = new UUID(MustParse("6ba7b812-9dad-11d1-80b4-00c04fd430c8"));
  return *id;
}
const UUID& NamespaceX500() {
  static const UUID* id = new UUID(MustParse("6ba7b814-9dad-11d1-80b4-00c04fd430c8"));
  return *id;
}

}  // namespace uuid
