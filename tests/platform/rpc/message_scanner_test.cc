/*
 * Checks that MessageScanner finds where one MessagePack message ends without decoding it, and
 * that MessageStream cuts a byte stream into whole messages. EveryForm builds sample messages
 * covering the encodings (fixed, 8, 16 and 32 bit lengths, bin, ext, float, nested maps), and both
 * tests reuse them. Scan reports kIncomplete, kComplete or kInvalid. After kComplete, size() gives
 * the message's length; after kInvalid, error() gives the reason. The limits passed at
 * construction decide what is invalid, and they are checked as each header is read.
 */
#include "platform/rpc/message_scanner.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "platform/rpc/limits.h"
#include "platform/rpc/message_stream.h"
#include "platform/rpc/record.h"

namespace platform::rpc {
namespace {

using State = MessageScanner::State;

// Runs the callback against a Packer that writes into a fresh string, and returns the bytes
// written.
std::string Pack(const std::function<void(Packer&)>& pack) {
  std::string bytes;
  StringSink sink{bytes};
  Packer pk(sink);
  pack(pk);
  return bytes;
}

// Messages of every MessagePack form, as msgpack-cxx writes them.
std::vector<std::string> EveryForm() {
  std::vector<std::string> messages;
  messages.push_back(Pack([](Packer& pk) { pk.pack(5); }));
  messages.push_back(Pack([](Packer& pk) { pk.pack_nil(); }));
  messages.push_back(Pack([](Packer& pk) {
    pk.pack_array(4);
    pk.pack(0);
    pk.pack(UINT32_MAX);
    pk.pack(std::string("TaskServer.GetTask"));
    pk.pack_array(1);
    // INT64_MIN needs the widest signed integer form, while -1 fits the one-byte negative form, so
    // both integer extremes appear in one message.
    pk.pack(std::map<std::string, int64_t>{{"TaskNum", INT64_MIN}, {"Code", -1}});
  }));
  messages.push_back(Pack([](Packer& pk) {
    pk.pack_array(9);
    pk.pack(std::string(40, 's'));     // str 8
    pk.pack(std::string(300, 's'));    // str 16
    pk.pack(std::string(70000, 's'));  // str 32
    pk.pack_bin(3);
    pk.pack_bin_body("abc", 3);
    pk.pack_ext(1, 7);  // fixext 1
    pk.pack_ext_body("e", 1);
    pk.pack_ext(3, 7);  // ext 8
    pk.pack_ext_body("ext", 3);
    pk.pack(1.5);
    pk.pack(1.5f);
    pk.pack_array(0);
  }));
  messages.push_back(Pack([](Packer& pk) {
    pk.pack_array(20);  // array 16
    for (int i = 0; i < 20; ++i) {
      pk.pack_map(1);
      pk.pack(i);
      pk.pack_true();
    }
  }));
  return messages;
}

// Wide enough that no message from EveryForm breaks a limit, so these tests exercise only the
// framing.
constexpr MessageLimits kRoomy{1 << 20, 1 << 20, 16};

TEST(MessageScannerTest, FindsTheEndOfEveryFormWhateverTheChunks) {
  for (const std::string& message : EveryForm()) {
    // A second message follows each one, so the scanner must stop at the first message's end and
    // not take the whole buffer.
    const std::string stream = message + Pack([](Packer& pk) { pk.pack(42); });
    {
      MessageScanner whole(kRoomy);
      ASSERT_EQ(whole.Scan(stream), State::kComplete);
      EXPECT_EQ(whole.size(), message.size());
    }
    // A byte at a time, resuming each time.
    MessageScanner bytewise(kRoomy);
    // The same scanner is given a longer prefix each time, always starting from the stream's first
    // byte. Every prefix shorter than the message must stay kIncomplete, and this shows that
    // resuming keeps its place correctly.
    for (size_t n = 0; n < message.size(); ++n) {
      ASSERT_EQ(bytewise.Scan(std::string_view(stream).substr(0, n)), State::kIncomplete) << n;
    }
    ASSERT_EQ(bytewise.Scan(std::string_view(stream).substr(0, message.size())), State::kComplete);
    EXPECT_EQ(bytewise.size(), message.size());
  }
}

TEST(MessageScannerTest, RefusesAMessageAtTheHeaderThatBreaksTheLimits) {
  // The nested-header attack: a few hundred bytes of arrays announcing 2^32-1 elements each.
  std::string nested;
  for (int i = 0; i < 63; ++i) nested += std::string("\xdd\xff\xff\xff\xff", 5);
  struct Case {
    const char* name;
    std::string bytes;
    MessageLimits limits;
    std::string error;
  } cases[] = {
      {"nested huge arrays", nested, kRequestLimits, "container larger than the message can hold"},
      {"map larger than the room", Pack([](Packer& pk) { pk.pack_map(40); }), MessageLimits{64, 1000, 16},
       "container larger than the message can hold"},
      {"string longer than the room", std::string("\xdb\x00\x01\x00\x00", 5), kRequestLimits, "exceeds 65536 bytes"},
      {"byte string longer than the room", std::string("\xc6\x7f\xff\xff\xff", 5), kReplyLimits,
       "exceeds 67108864 bytes"},
      {"too deep", std::string(17, '\x91'), kRequestLimits, "nests deeper than 16 levels"},
      {"too many objects", Pack([](Packer& pk) { pk.pack_array(20); }), MessageLimits{1000, 10, 16},
       "more than 10 objects"},
      {"reserved byte", std::string("\x92\x01\xc1", 3), kRequestLimits, "reserved byte 0xc1"},
  };
  // Each case gets a fresh scanner, so no state left by an earlier rejection affects the verdict.
  for (const auto& c : cases) {
    MessageScanner scanner(c.limits);
    // Only the headers have arrived: the verdict does not wait for the rest.
    ASSERT_EQ(scanner.Scan(c.bytes), State::kInvalid) << c.name;
    // Matched as a substring, so the scanner's error may carry more text around the expected
    // phrase.
    EXPECT_NE(scanner.error().find(c.error), std::string::npos) << c.name << ": " << scanner.error();
  }
}

// Joins every sample into one stream and feeds it in chunks of 1 byte, 7 bytes, 4096 bytes and the
// whole stream. Message boundaries then fall inside chunks, across chunks and at chunk ends.
TEST(MessageStreamTest, CutsMessagesOutOfAnyChunking) {
  const auto messages = EveryForm();
  std::string stream;
  for (const auto& m : messages) stream += m;
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, stream.size()}) {
    MessageStream input(kRoomy);
    size_t cut = 0;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      input.Append(std::string_view(stream).substr(at, chunk));
      for (;;) {
        // An error result means the stream is invalid. An empty value means more bytes are needed,
        // which ends the drain until the next Append.
        auto next = input.Next();
        ASSERT_TRUE(next.has_value()) << next.error().Message();
        if (!*next) break;
        EXPECT_EQ((*next)->bytes, messages[cut].size());
        ++cut;
      }
    }
    EXPECT_EQ(cut, messages.size()) << chunk;
    // Once every message is cut, no partial message may be left buffered.
    EXPECT_FALSE(input.mid_message());
  }
}

}  // namespace
}  // namespace platform::rpc
