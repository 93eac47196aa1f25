/*
 * Tests how RECORD_FIELDS structs travel as MessagePack maps keyed by field name. Maps are encoded
 * with EncodeRecord, and maps built by hand with Packed and Key stand in for a foreign peer's
 * records. Text fields go as str and byte fields as bin. On decode, unknown keys are skipped,
 * missing keys keep their defaults and a nil record decodes as all defaults. Every failure reads
 * "rpc: cannot decode record:" followed by the field's path (such as Items[0].Name) and the
 * reason. A last test checks that a decode is refused once the decoded records pass a size cap.
 */
#include "platform/rpc/record.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "rpc_fixture.h"

namespace platform::rpc {
namespace {

using testing::EchoReply;
using testing::EchoRequest;

// One field each of str, integer and bool. Nesting it in Listing puts an indexed path like
// Items[0].Count into decode errors.
struct Item {
  std::string Name;
  int32_t Count = 0;
  bool Flag = false;
  RECORD_FIELDS(Name, Count, Flag)
};

// Small is unsigned 16-bit, so a negative value is out of range for it.
struct Listing {
  std::vector<Item> Items;
  uint16_t Small = 0;
  RECORD_FIELDS(Items, Small)
};

// One map built by hand, as another peer might send it.
msgpack::object_handle Packed(const std::function<void(Packer&)>& pack) {
  std::string bytes;
  StringSink sink{bytes};
  Packer pk(sink);
  pack(pk);
  return msgpack::unpack(bytes.data(), bytes.size());
}

// Writes a str header and then its body. Also used for str values such as "t", "7" and "k", not
// only for keys.
void Key(Packer& pk, std::string_view key) {
  pk.pack_str(static_cast<uint32_t>(key.size()));
  pk.pack_str_body(key.data(), static_cast<uint32_t>(key.size()));
}

TEST(RecordTest, TextIsStrBytesAreBinUnknownKeysIgnoredMissingKeysZero) {
  // The text holds a NUL and a 0xff byte, which is not valid UTF-8. It must still be sent as str,
  // because the wire type follows the field's C++ type, not its content.
  const std::string encoded = EncodeRecord(EchoRequest{std::string("a\0\xff", 3), {1, 2}, -7});
  msgpack::object_handle handle = msgpack::unpack(encoded.data(), encoded.size());
  const msgpack::object& map = handle.get();
  ASSERT_EQ(map.type, msgpack::type::MAP);
  // Three entries in field order: Text, then the byte field, then the negative number.
  ASSERT_EQ(map.via.map.size, 3u);
  EXPECT_EQ(map.via.map.ptr[0].key.as<std::string>(), "Text");
  EXPECT_EQ(map.via.map.ptr[0].val.type, msgpack::type::STR);
  EXPECT_EQ(map.via.map.ptr[1].val.type, msgpack::type::BIN);
  EXPECT_EQ(map.via.map.ptr[2].val.type, msgpack::type::NEGATIVE_INTEGER);

  // A peer's record with a key we do not know and without the keys Key and Num, in
  // another order than ours.
  auto foreign = Packed([](Packer& pk) {
    pk.pack_map(3);
    Key(pk, "Unknown");
    pk.pack(std::vector<int>{1, 2, 3});
    Key(pk, "Seen");
    pk.pack_true();
    Key(pk, "Text");
    Key(pk, "t");
  });
  EchoReply decoded;
  ASSERT_TRUE(DecodeRecord(foreign.get(), decoded).has_value());
  EXPECT_EQ(decoded.Text, "t");
  EXPECT_TRUE(decoded.Key.empty());
  EXPECT_EQ(decoded.Num, 0);
  EXPECT_TRUE(decoded.Seen);
  // A whole record sent as nil reads as all zeros.
  EXPECT_TRUE(DecodeRecord(Packed([](Packer& pk) { pk.pack_nil(); }).get(), decoded).has_value());
}

// Each case's value is wrapped in a one-element Items array, so every expected error begins with
// Items[0].
TEST(RecordTest, AValueInAnotherFormFailsNamingItsField) {
  struct Case {
    const char* name;
    std::function<void(Packer&)> pack;
    std::string error;
  } cases[] = {
      {"text as bin",
       [](Packer& pk) { pk.pack_map(1), Key(pk, "Name"), pk.pack_bin(1), pk.pack_bin_body("x", 1); },
       "Items[0].Name: want str, got bin"},
      {"text as nil", [](Packer& pk) { pk.pack_map(1), Key(pk, "Name"), pk.pack_nil(); },
       "Items[0].Name: want str, got nil"},
      {"integer as str", [](Packer& pk) { pk.pack_map(1), Key(pk, "Count"), Key(pk, "7"); },
       "Items[0].Count: want int, got str"},
      {"integer too large", [](Packer& pk) { pk.pack_map(1), Key(pk, "Count"), pk.pack(int64_t{1} << 31); },
       "Items[0].Count: integer 2147483648 out of range"},
      {"integer too small", [](Packer& pk) { pk.pack_map(1), Key(pk, "Count"), pk.pack(INT64_MIN); },
       "Items[0].Count: integer -9223372036854775808 out of range"},
      {"bool as integer", [](Packer& pk) { pk.pack_map(1), Key(pk, "Flag"), pk.pack(1); },
       "Items[0].Flag: want bool, got int"},
      {"record as array", [](Packer& pk) { pk.pack_array(0); }, "Items[0]: want map, got array"},
  };
  for (const auto& c : cases) {
    auto handle = Packed([&](Packer& pk) {
      pk.pack_map(1);
      Key(pk, "Items");
      pk.pack_array(1);
      c.pack(pk);
    });
    Listing listing;
    auto decoded = DecodeRecord(handle.get(), listing);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error().Message(), "rpc: cannot decode record: " + c.error) << c.name;
  }
  Listing listing;
  // For the unsigned 16-bit field, the range error does not include the rejected value, unlike
  // Count's errors above.
  auto negative = DecodeRecord(Packed([](Packer& pk) { pk.pack_map(1), Key(pk, "Small"), pk.pack(-1); }).get(), listing);
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().Message(), "rpc: cannot decode record: Small: integer out of range");
  EchoRequest echo;
  // A str is refused for a bin field, just as a bin is refused for a str field above.
  auto bytes_as_text =
      DecodeRecord(Packed([](Packer& pk) { pk.pack_map(1), Key(pk, "Key"), Key(pk, "k"); }).get(), echo);
  ASSERT_FALSE(bytes_as_text.has_value());
  EXPECT_EQ(bytes_as_text.error().Message(), "rpc: cannot decode record: Key: want bin, got str");
  // A top-level value that is not a map fails with no path before the reason.
  auto not_a_map = DecodeRecord(Packed([](Packer& pk) { pk.pack(5); }).get(), echo);
  ASSERT_FALSE(not_a_map.has_value());
  EXPECT_EQ(not_a_map.error().Message(), "rpc: cannot decode record: want map, got int");
}

// A record far larger than its empty map on the wire. Its bulk does not travel: a record with a
// constructor of its own may hold members that its field list leaves out.
struct Wide {
  // Padding is 512 int64_t values, 4096 bytes, and none of it is in the field list. So each
  // element costs at least 4 KiB decoded but only one byte as an empty map.
  Wide() = default;
  std::array<int64_t, 512> Padding{};
  std::string Name;
  RECORD_FIELDS(Name)
};
struct WideList {
  std::vector<Wide> Items;
  RECORD_FIELDS(Items)
};

TEST(RecordTest, FewWireBytesCannotStandForAHugeRecord) {
  // 300000 empty maps: 300 KB on the wire, 1.2 GB as records.
  auto handle = Packed([](Packer& pk) {
    pk.pack_map(1);
    Key(pk, "Items");
    pk.pack_array(300000);
    for (int i = 0; i < 300000; ++i) pk.pack_map(0);
  });
  WideList list;
  auto decoded = DecodeRecord(handle.get(), list);
  ASSERT_FALSE(decoded.has_value());
  // 134217728 bytes is 128 MiB. At over 4 KiB per Wide, that cap is passed after roughly 32
  // thousand of the 300000 elements.
  EXPECT_EQ(decoded.error().Message(), "rpc: cannot decode record: Items: decoded record exceeds 134217728 bytes");
  // A refused decode leaves no partly filled vector behind.
  EXPECT_TRUE(list.Items.empty());
}

}  // namespace
}  // namespace platform::rpc
