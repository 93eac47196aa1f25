#include "common/task_records.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/codes.h"
#include "common/flow_control.h"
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

// Every field set, each to its own value, so that a dump shows their order and names, the Go
// type of each item and what is masked.
TaskInfo FullTask() {
  TaskInfo t;
  t.Type = 1;
  t.SrcType = 2;
  t.SrcAk = "src-ak";
  t.SrcSk = "src-sk";
  t.SrcStsToken = "src-sts";
  t.SrcAkEncrypt = {1};
  t.SrcSkEncrypt = {2};
  t.SrcStsTokenEncrypt = {3};
  t.SrcEndpoint = "src.example";
  t.SrcBucketName = "sb";
  t.SrcObjectName = "so";
  t.SrcRegion = "sr";
  t.SrcStorageClass = "ssc";
  t.SrcPrefix = "sp/";
  t.DstAk = "dst-ak";
  t.DstSk = "dst-sk";
  t.DstAkEncrypt = {4};
  t.DstSkEncrypt = {5};
  t.DstEndpoint = "dst.example";
  t.DstBucketName = "db";
  t.DstObjectName = "do";
  t.DstRegion = "dr";
  t.DstPrefix = "dp/";
  t.DstStorageClass = "dsc";
  t.DstBucketStorageClass = "dbsc";
  t.DstACL = "private";
  t.EncryptionType = 3;
  t.MigTaskInfoID = "mig";
  t.TaskID = "tid";
  t.UserID = "uid";
  t.Strategy = 4;
  t.RequestID = "rid";
  t.ObjectSize = 5;
  t.SrcObjectURL = "https://u:p@cdn.example/o?sig=1";
  t.ErrTask = true;
  return t;
}

TEST(DumpsTest, TextsOfTheTaskRecords) {
  TransferTask task;
  TaskPrototype& p = task.MutablePrototype();
  p.SrcAkEncrypt = {1};
  p.SrcStsTokenEncrypt = {3};
  p.SrcBucketName = "sb";
  p.TaskExpiretime = 6;
  p.MaxRetryTime = 7;
  p.TaskPerformanceSetting = "perf";
  task.SrcObjectName = "so";
  task.SrcObjectURL = "https://u:p@cdn.example/o?sig=1";
  task.TaskCreatetime = 8;
  task.Status = TaskStatusRunning;
  task.ErrorInfo = "err";
  const struct {
    std::string dump;
    const char* want;
  } cases[] = {
      {platform::Sprintf("%#v", FullTask()),
       "common.TaskInfo{Type:1, SrcType:2, SrcAk:\"******\", SrcSk:\"******\", SrcStsToken:\"******\", "
       "SrcAkEncrypt:\"******\", SrcSkEncrypt:\"******\", SrcStsTokenEncrypt:\"******\", "
       "SrcEndpoint:\"src.example\", SrcBucketName:\"sb\", SrcObjectName:\"so\", SrcRegion:\"sr\", "
       "SrcStorageClass:\"ssc\", SrcPrefix:\"sp/\", DstAk:\"******\", DstSk:\"******\", "
       "DstAkEncrypt:\"******\", DstSkEncrypt:\"******\", DstEndpoint:\"dst.example\", "
       "DstBucketName:\"db\", DstObjectName:\"do\", DstRegion:\"dr\", DstPrefix:\"dp/\", "
       "DstStorageClass:\"dsc\", DstBucketStorageClass:\"dbsc\", DstACL:\"private\", EncryptionType:3, "
       "MigTaskInfoID:\"mig\", TaskID:\"tid\", UserID:\"uid\", Strategy:4, RequestID:\"rid\", "
       "ObjectSize:5, SrcObjectURL:\"https://cdn.example/o\", ErrTask:true}"},
      {platform::Sprintf("%v", FullTask()),
       "{1 2 ****** ****** ****** ****** ****** ****** src.example sb so sr ssc sp/ ****** ****** ****** ****** "
       "dst.example db do dr dp/ dsc dbsc private 3 mig tid uid 4 rid 5 https://cdn.example/o true}"},
      {platform::Sprintf("%#v", GetTaskRequest{1, "TOKENVALUE", "ip"}),
       "common.GetTaskRequest{TaskNum:1, SecurityToken:\"******\", ClientIP:\"ip\"}"},
      {platform::Sprintf("%#v", GetTaskRequest{}),
       "common.GetTaskRequest{TaskNum:0, SecurityToken:\"\", ClientIP:\"\"}"},
      {platform::Sprintf("%#v", QuotaCfg{1, 2, 3}),
       "common.QuotaCfg{QPS:1, Bandwidth:2, FlowcontrolInterval:3}"},
      {platform::Sprintf("%#v", task),
       "common.TransferTask{Type:0, SrcType:0, SrcAkEncrypt:\"******\", SrcSkEncrypt:\"\", "
       "SrcEndpoint:\"\", SrcBucketName:\"sb\", SrcObjectName:\"so\", SrcRegion:\"\", "
       "SrcStorageClass:\"\", SrcPrefix:\"\", SrcObjectURL:\"https://cdn.example/o\", "
       "DstAkEncrypt:\"\", DstSkEncrypt:\"\", SrcStsTokenEncrypt:\"******\", DstEndpoint:\"\", "
       "DstBucketName:\"\", DstObjectName:\"so\", DstRegion:\"\", DstPrefix:\"\", DstStorageClass:\"\", "
       "DstBucketStorageClass:\"\", DstACL:\"\", EncryptionType:0, MigTaskInfoID:\"\", "
       "TaskID:\"_sb_so_8_00000000-0000-0000-0000-000000000000\", UserID:\"\", Strategy:0, "
       "RequestID:\"\", TaskCreatetime:8, TaskSendtime:0, TaskLastestSendTime:0, TaskExpiretime:6, "
       "MaxRetryTime:7, CurRetryTime:0, Offset:0, Status:2, ObjectSize:0, ErrorInfo:\"err\", "
       "ErrTask:false, TaskPerformanceSetting:\"perf\", Succeeded:false}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.dump, c.want);
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

TEST(RecordsTest, WireBytesOfTheRecords) {
  const std::string encoded = platform::rpc::EncodeRecord(FullTask());
  const msgpack::object_handle task = msgpack::unpack(encoded.data(), encoded.size());
  std::string keys;
  for (uint32_t i = 0; i < task.get().via.map.size; ++i) keys += task.get().via.map.ptr[i].key.as<std::string>() + " ";
  EXPECT_EQ(keys,
            "Type SrcType SrcAk SrcSk SrcStsToken SrcAkEncrypt SrcSkEncrypt SrcStsTokenEncrypt SrcEndpoint "
            "SrcBucketName SrcObjectName SrcRegion SrcStorageClass SrcPrefix DstAk DstSk DstAkEncrypt DstSkEncrypt "
            "DstEndpoint DstBucketName DstObjectName DstRegion DstPrefix DstStorageClass DstBucketStorageClass "
            "DstACL EncryptionType MigTaskInfoID TaskID UserID Strategy RequestID ObjectSize SrcObjectURL ErrTask ");
  const struct {
    std::string encoded;
    const char* want;
  } cases[] = {
      {platform::rpc::EncodeRecord(GetTaskRequest{10, "tok", "ip"}),
       "83a75461736b4e756d0aad5365637572697479546f6b656ea3746f6ba8436c69656e744950a26970"},
      {platform::rpc::EncodeRecord(GetTaskResponse{{}, -1}),
       "82a55461736b7390a4436f6465ff"},
      {platform::rpc::EncodeRecord(CheckTokenRequest{"tok"}),
       "81ad5365637572697479546f6b656ea3746f6b"},
      {platform::rpc::EncodeRecord(CheckTokenResponse{200}),
       "81a4436f6465ccc8"},
      {platform::rpc::EncodeRecord(CompleteTaskRequest{1, "t", 2, "e", "ip", 3}),
       "86a85461736b5479706501a65461736b4944a174a7526574436f646502a7457272496e666fa165a8436c69656e744950"
       "a26970aa4f626a65637453697a6503"},
      {platform::rpc::EncodeRecord(CompleteTaskResponse{4, "m"}),
       "82a4436f646504a64572724d7367a16d"},
      {platform::rpc::EncodeRecord(RenewTaskRequest{5, "t"}),
       "82a85461736b5479706505a65461736b4944a174"},
      {platform::rpc::EncodeRecord(RenewTaskResponse{6, "m"}),
       "82a4436f646506a64572724d7367a16d"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.encoded), c.want);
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
