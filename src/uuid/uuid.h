#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace uuid {

// A UUID: 16 bytes in network order.
class UUID {
 public:
  UUID() = default;
  explicit UUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  const std::array<uint8_t, 16>& Bytes() const { return bytes_; }

  // Canonical form: lower-case hexadecimal in groups of 8-4-4-4-12 (36 characters).
  std::string String() const;
  // The same characters without a string of their own.
  using Text = std::array<char, 36>;
  Text CanonicalText() const;

  // Reads the canonical form, optionally after "urn:uuid:" or an opening "{"; a "-" before
  // each group is skipped where it stands. On failure the UUID is left unspecified.
  platform::Result<void> UnmarshalText(std::string_view text);

  friend bool operator==(const UUID&, const UUID&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

// A random (version 4, RFC 4122 variant) UUID from the cryptographic random source.
UUID NewV4();

// The four standard name spaces of RFC 4122.
const UUID& NamespaceDNS();
const UUID& NamespaceURL();
const UUID& NamespaceOID();
const UUID& NamespaceX500();

}  // namespace uuid
