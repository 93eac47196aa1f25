#include "common/task_records.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/codes.h"
#include "common/task_info.h"
#include "common/transfer_task.h"
#include "platform/sprintf.h"

namespace common {
namespace {

template <class T>
T RoundTrip(const T& value) {
  const std::string encoded = platform::rpc::EncodeRecord(value);
  msgpack::object_handle handle = msgpack::unpack(encoded.data(), encoded.size());
  T decoded;
  EXPECT_TRUE(platform::rpc::DecodeRecord(handle.get(), decoded).has_value());
  return decoded;
}

// The type of each key's value in one packed map.
std::map<std::string, msgpack::type::object_type> WireTypes(const msgpack::object& map) {
  std::map<std::string, msgpack::type::object_type> types;
  for (uint32_t i = 0; i < map.via.map.size; ++i) {
    const auto& kv = map.via.map.ptr[i];
    types[std::string(kv.key.via.str.ptr, kv.key.via.str.size)] = kv.val.type;
  }
  return types;
}

TaskInfo OddTask() {
  TaskInfo info;
  info.SrcType = std::numeric_limits<int32_t>::min();
  info.SrcObjectName = std::string("a\0b\xff\xfe/\x80", 7);
  info.DstObjectName = std::string("\xc3\x28", 2);
  info.SrcAkEncrypt = {0x00, 0xff, 0x00};
  info.DstSkEncrypt = {0x80};
  info.ObjectSize = std::numeric_limits<int64_t>::max();
  info.EncryptionType = std::numeric_limits<int64_t>::min();
  info.ErrTask = true;
  info.TaskID = "id";
  return info;
}

TEST(RecordsTest, RoundTripKeepsBytesAndExtremes) {
  GetTaskResponse reply;
  reply.Tasks = {OddTask(), TaskInfo{}};
  reply.Code = std::numeric_limits<int64_t>::min();
  const GetTaskResponse back = RoundTrip(reply);
  ASSERT_EQ(back.Tasks.size(), 2u);
  EXPECT_EQ(back.Tasks[0], reply.Tasks[0]);
  EXPECT_EQ(back.Tasks[1], TaskInfo{});
  EXPECT_EQ(back.Code, reply.Code);

  const CompleteTaskRequest request{0, std::string("t\0\xff", 3), -1, "err", "ip", std::numeric_limits<int64_t>::min()};
  const CompleteTaskRequest request_back = RoundTrip(request);
  EXPECT_EQ(request_back.TaskID, request.TaskID);
  EXPECT_EQ(request_back.ObjectSize, request.ObjectSize);
  EXPECT_EQ(request_back.RetCode, -1);
}

TEST(RecordsTest, MapKeyedByFieldNamesWithBinKeyFields) {
  const std::string encoded = platform::rpc::EncodeRecord(OddTask());
  msgpack::object_handle handle = msgpack::unpack(encoded.data(), encoded.size());
  ASSERT_EQ(handle.get().type, msgpack::type::MAP);
  const auto types = WireTypes(handle.get());
  EXPECT_EQ(types.size(), 35u);
  for (const char* key : {"SrcAkEncrypt", "SrcSkEncrypt", "SrcStsTokenEncrypt", "DstAkEncrypt", "DstSkEncrypt"}) {
    EXPECT_EQ(types.at(key), msgpack::type::BIN) << key;
  }
  for (const char* key : {"SrcObjectName", "SrcAk", "TaskID", "RequestID"}) EXPECT_EQ(types.at(key), msgpack::type::STR);
  EXPECT_EQ(types.at("ErrTask"), msgpack::type::BOOLEAN);
  EXPECT_EQ(types.at("SrcType"), msgpack::type::NEGATIVE_INTEGER);
}

TEST(RecordsTest, MissingKeysStayZeroAndUnknownKeysAreIgnored) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  packer.pack_map(3);
  packer.pack(std::string("TaskNum"));
  packer.pack(int64_t{7});
  packer.pack(std::string("FutureField"));
  packer.pack(std::vector<int>{1, 2});
  packer.pack(std::string("ClientIP"));
  packer.pack(std::string("10.0.0.1"));
  msgpack::object_handle handle = msgpack::unpack(buffer.data(), buffer.size());
  GetTaskRequest request;
  ASSERT_TRUE(platform::rpc::DecodeRecord(handle.get(), request).has_value());
  EXPECT_EQ(request.TaskNum, 7);
  EXPECT_EQ(request.SecurityToken, "");
  EXPECT_EQ(request.ClientIP, "10.0.0.1");
}

// One field of a record sent as bin, as peers of the former decoder could.
template <class Record>
std::string DecodingErrorWithBin(const std::string& field) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  packer.pack_map(1);
  packer.pack(field);
  packer.pack_bin(2);
  packer.pack_bin_body("ab", 2);
  msgpack::object_handle handle = msgpack::unpack(buffer.data(), buffer.size());
  Record record;
  auto decoded = platform::rpc::DecodeRecord(handle.get(), record);
  return decoded ? "" : decoded.error().Message();
}

TEST(RecordsTest, TextFieldsSentAsBinAreDecodingErrorsNamingTheField) {
  EXPECT_EQ(DecodingErrorWithBin<GetTaskRequest>("SecurityToken"),
            "rpc: cannot decode record: SecurityToken: want str, got bin");
  EXPECT_EQ(DecodingErrorWithBin<GetTaskRequest>("ClientIP"), "rpc: cannot decode record: ClientIP: want str, got bin");
  EXPECT_EQ(DecodingErrorWithBin<CompleteTaskRequest>("TaskID"), "rpc: cannot decode record: TaskID: want str, got bin");
  EXPECT_EQ(DecodingErrorWithBin<CompleteTaskRequest>("ErrInfo"), "rpc: cannot decode record: ErrInfo: want str, got bin");
  EXPECT_EQ(DecodingErrorWithBin<RenewTaskRequest>("TaskID"), "rpc: cannot decode record: TaskID: want str, got bin");
  EXPECT_EQ(DecodingErrorWithBin<TaskInfo>("SrcObjectName"), "rpc: cannot decode record: SrcObjectName: want str, got bin");
  // Byte fields stay bin.
  EXPECT_EQ(DecodingErrorWithBin<TaskInfo>("SrcAkEncrypt"), "");
}

TEST(DumpsTest, KeysMaskedAndUrlRedacted) {
  TransferTask task;
  task.MutablePrototype().SrcAkEncrypt = {'A', 'K', 'S', 'E', 'C', 'R', 'E', 'T'};
  task.MutablePrototype().DstSkEncrypt = {'D', 'S', 'T', 'K', 'E', 'Y'};
  task.SrcObjectURL = "https://user:passw0rd@cdn.example/a/b.jpg?Signature=SIGVALUE&x=1#frag";
  task.MutablePrototype().SrcBucketName = "b";
  task.SrcObjectName = "o";
  task.TaskCreatetime = 1;
  TaskInfo info = toTranstask(task);
  info.SrcSk = "PLAINSECRET";
  info.SrcStsToken = "STSTOKEN";
  info.DstAk = "PLAINDSTAK";
  for (const char* verb : {"%v", "%+v", "%#v"}) {
    for (const std::string& dump : {platform::Sprintf(verb, task), platform::Sprintf(verb, info)}) {
      for (const char* secret : {"SECRET", "DSTKEY", "passw0rd", "SIGVALUE", "x=1", "frag", "STSTOKEN", "PLAINDSTAK",
                                 "65 75 83"}) {
        EXPECT_EQ(dump.find(secret), std::string::npos) << verb << " shows " << secret << ": " << dump;
      }
      EXPECT_NE(dump.find("https://cdn.example/a/b.jpg"), std::string::npos) << dump;
      EXPECT_NE(dump.find("_b_o_1_"), std::string::npos) << dump;
    }
  }
  EXPECT_NE(platform::Sprintf("%+v", task).find("SrcAkEncrypt:******"), std::string::npos);
  EXPECT_NE(platform::Sprintf("%+v", GetTaskRequest{1, "TOKENVALUE", "ip"}).find("SecurityToken:******"),
            std::string::npos);
}

TEST(TransferIdTest, Format) {
  TransferTask task;
  task.MutablePrototype().SrcBucketName = "bucket";
  task.SrcObjectName = "dir/obj name";
  task.TaskCreatetime = 1700000000;
  task.GenTransferID();
  const std::string prefix = "_bucket_dir/obj name_1700000000_";
  const std::string first = task.TaskID();
  ASSERT_TRUE(first.starts_with(prefix)) << first;
  const std::string id = first.substr(prefix.size());
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id, task.HandOutID().String());
  task.GenTransferID();
  EXPECT_NE(task.TaskID(), first);
}

TEST(CodeTablesTest, LookupsAndMissingCodes) {
  EXPECT_EQ(CloudType("cos"), MigrateFromCOSToYOT);
  EXPECT_EQ(CloudType("YotShare"), MigrateFromYOTSHAREToYOT);
  EXPECT_EQ(CloudType("FILESYSTEM"), MigrateFromFSToYOT);
  EXPECT_EQ(CloudType("nope"), 0);
  EXPECT_EQ(CloudType(""), 0);
  EXPECT_EQ(StatusCodeMap(CodeTaskPoolFull), "CODE_TASK_POOL_FULL");
  EXPECT_EQ(StatusCodeMap(CodeInvalidTaskType), "CODE_INVALID_TASK_TYPE");
  EXPECT_EQ(StatusCodeMap(CodeTaskQuotaReached), "CODE_TASK_QUOTA_REACHED");
  EXPECT_EQ(StatusCodeMap(CodeInvalidTaskID), "CODE_INVALID_TASK_ID");
  EXPECT_EQ(StatusCodeMap(CodeOK), "");
  EXPECT_EQ(AgentStatusMap(AgentTokenExpire), "AGENT_TOKEN_EXPIRE");
  EXPECT_EQ(AgentStatusMap(AgentStatusOK), "AGENT_STATUS_OK");
  EXPECT_EQ(AgentStatusMap(9), "");
}

}  // namespace
}  // namespace common
