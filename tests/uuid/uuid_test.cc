/*
 * Tests the UUID type's text form, its random version-4 generation and its predefined namespace
 * values. Parsing goes through UnmarshalText, whose error messages are matched exactly, and
 * formatting goes through String. A generated UUID must come back equal after a round trip through
 * both. One case forks to check that parent and child do not hand out the same generated value.
 */
#include "uuid/uuid.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace uuid {
namespace {

// Bytes 0x00 to 0x0f give a value whose every text form is easy to write out by hand.
UUID Sequential() {
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  return UUID(bytes);
}

TEST(UuidText, CanonicalFormOfKnownBytes) {
  // Canonical text is lowercase hex grouped 8-4-4-4-12.
  EXPECT_EQ(Sequential().String(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
}

TEST(UuidText, ReadsPlainUrnAndBracedForms) {
  // Plain, urn:uuid:-prefixed and braced forms are accepted, and so are 32 bare hex digits in
  // uppercase.
  for (std::string_view text : {"00010203-0405-0607-0809-0a0b0c0d0e0f",
                                "urn:uuid:00010203-0405-0607-0809-0a0b0c0d0e0f",
                                "{00010203-0405-0607-0809-0a0b0c0d0e0f}",
                                "000102030405060708090A0B0C0D0E0F"}) {
    UUID id;
    ASSERT_TRUE(id.UnmarshalText(text).has_value()) << text;
    EXPECT_EQ(id, Sequential()) << text;
  }
}

TEST(UuidText, RefusesShortAndMalformedTexts) {
  struct Case {
    std::string_view text;
    std::string error;
  };
  const std::string short_text(31, 'a');
  // Texts of the wrong overall shape are refused with the whole input echoed back. A bad character
  // inside a well-shaped text is instead reported by its code point, U+002D for '-' and U+0067 for
  // 'g'.
  const Case cases[] = {
      {short_text, "uuid: invalid UUID string: " + short_text},
      {"", "uuid: invalid UUID string: "},
      // Long enough overall, but the prefix leaves too few digits for the last group.
      {"urn:uuid:00010203-0405-0607-0809-0a0b0c",
       "uuid: invalid UUID string: urn:uuid:00010203-0405-0607-0809-0a0b0c"},
      {"{000102030405060708090a0b0c0d0e0", "uuid: invalid UUID string: {000102030405060708090a0b0c0d0e0"},
      {"----0102-0304-0506-0708-090a0b0c0d0e",
       "uuid: invalid hexadecimal digit U+002D"},
      {"0001020g-0405-0607-0809-0a0b0c0d0e0f", "uuid: invalid hexadecimal digit U+0067"},
  };
  for (const Case& c : cases) {
    UUID id;
    auto result = id.UnmarshalText(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().Message(), c.error);
  }
}

TEST(UuidV4, VersionAndVariantBitsAndRoundTrip) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const UUID id = NewV4();
    const std::string text = id.String();
    ASSERT_EQ(text.size(), 36u);
    // In the 36-character form, index 14 holds the version digit and index 19 holds the variant's
    // top bits, which 10xx limits to 8, 9, a or b.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    UUID back;
    ASSERT_TRUE(back.UnmarshalText(text).has_value());
    EXPECT_EQ(back, id);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// UUIDs come from a batch of random bytes; a forked child must not hand out the ones its
// parent hands out next.
TEST(UuidV4, AForkedChildDrawsItsOwnBytes) {
  (void)NewV4();
  // The earlier NewV4 call makes the parent fill its batch before forking, so the child inherits a
  // filled batch that it must not reuse.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string text = NewV4().String();
    // _exit skips atexit handlers and the test framework's teardown in the child, and its status
    // only reports whether all 36 bytes were written.
    _exit(write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  const std::string parent = NewV4().String();
  char text[36];
  ASSERT_EQ(read(fds[0], text, sizeof text), static_cast<ssize_t>(sizeof text));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(fds[0]);
  close(fds[1]);
  EXPECT_NE(parent, std::string(text, sizeof text));
}

TEST(UuidNamespaces, StandardValues) {
  // The four namespace values differ only in the last digit of the first group.
  EXPECT_EQ(NamespaceDNS().String(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(NamespaceURL().String(), "6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(NamespaceOID().String(), "6ba7b812-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(NamespaceX500().String(), "6ba7b814-9dad-11d1-80b4-00c04fd430c8");
}

}  // namespace
}  // namespace uuid
