/*
 * Exercises the agent's client for the master service against an in-process fake master, which
 * records each request it gets and can be scripted to answer, hold, drop or redirect. The fixture
 * gives the fake one key pair and builds a client from the same pair, with a sleep function that
 * only records the delays it is asked for, so retries run without waiting and their backoff can be
 * read back. Each test drives client calls with JSON bodies from MarshalJson, then checks both
 * what the fake saw (method, query, headers, body, key order) and how the answer decoded.
 * Standalone tests cover the configured path, empty keys and the JSON form of records.
 */
#include "agent/master_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "tests/fakes/master/fake_master.h"

namespace agent {
namespace {

using fakes::MasterAction;
using fakes::ScriptedAnswer;
using nlohmann::ordered_json;

// The keys of a JSON object in the order they came.
std::vector<std::string> KeysOf(const ordered_json& doc) {
  std::vector<std::string> keys;
  // Keys come from an ordered_json, so they keep the order of the parsed text, which is what lets
  // the tests check field order on the wire.
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  return keys;
}

// Wraps JSON text in a request body; a failed build is reported as a test failure through
// EXPECT_TRUE.
nuv::Body BodyOf(const std::string& json) {
  auto body = nuv::NewBodyFromBytes(json);
  EXPECT_TRUE(body);
  return *body;
}

class MasterClientTest : public ::testing::Test {
 protected:
  // The fake master knows the pair master-ak/master-sk and the client is built from the same pair,
  // so its signed requests are accepted.
  void SetUp() override {
    master.AddCredentials("master-ak", "master-sk");
    ASSERT_TRUE(master.Start());
    auto made = NewAgentClient("master-ak", "master-sk", master.Endpoint(), master.path());
    ASSERT_TRUE(made);
    client = *made;
    // Stands in for real sleeping between retries: each requested delay is stored in milliseconds
    // and the call returns at once.
    client->SetSleepFunction([this](std::chrono::milliseconds delay) { delays.push_back(delay.count()); });
  }

  fakes::FakeMaster master;
  std::shared_ptr<AgentClient> client;
  // Retry delays in milliseconds, in the order the client asked for them.
  std::vector<int64_t> delays;
};

TEST_F(MasterClientTest, InitializationIsASignedJsonPostAndItsAnswerDecodes) {
  // One migration whose fields differ from the fake's defaults, so each decoded field below shows
  // it travelled through the answer; SrcAkEncrypt is base64 text that must come back as raw bytes.
  master.SetMigrations({ordered_json{{"name", "m1"},
                                     {"taskId", "t1"},
                                     {"runningStatus", 2},
                                     {"SrcAkEncrypt", "AAEC/w=="},
                                     {"srcProvider", "s3"},
                                     {"offset", 42},
                                     {"dispatchDone", true},
                                     {"listFileSliceUrl", "https://h/slice-1?sig=1"}}});
  // Two task ids, sent as the request body that is checked byte for byte below.
  AgentInitializationConfig config{{"t1", "t2"}};
  auto answer = client->agentInitialization(BodyOf(MarshalJson(config)));
  ASSERT_TRUE(answer) << answer.error().Message();

  const auto requests = master.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, fakes::kFakeMasterPath);
  // Initialization is selected by a query key with an empty value, not by the path.
  EXPECT_EQ(request.query, (fakes::QueryParams{{"initialization", ""}}));
  EXPECT_EQ(request.status, 200);  // the signature held
  EXPECT_EQ(request.Header("Content-Type"), "application/json;charset=utf-8");
  // Content-Md5 is only checked as present, since its value depends on the body bytes.
  EXPECT_FALSE(request.Header("Content-Md5").empty());
  // The User-Agent is checked only at its two ends, leaving the middle part free.
  EXPECT_TRUE(request.Header("User-Agent").starts_with("nuv-sdk-core/1.2.1/"));
  EXPECT_TRUE(request.Header("User-Agent").ends_with("/linux/amd64"));
  EXPECT_EQ(request.body, R"({"taskIdList":["t1","t2"]})");

  EXPECT_EQ(answer->StatusCode, 1);
  // The token issued by the fake master; the list and update tests reuse this value.
  EXPECT_EQ(answer->AgentToken, "agent-token-1");
  EXPECT_EQ(answer->TotalCount, 1);
  ASSERT_EQ(answer->Result.size(), 1u);
  const TaskInfoItem& item = answer->Result[0];
  EXPECT_EQ(item.TaskID, "t1");
  EXPECT_EQ(item.RunningStatus, 2);
  EXPECT_EQ(item.SrcAkEncrypt, (ByteField{0, 1, 2, 255}));
  EXPECT_EQ(item.SrcProvider, "s3");
  EXPECT_EQ(item.Offset, 42);
  EXPECT_TRUE(item.DispatchDone);
  EXPECT_EQ(item.ListFileSliceURL, "https://h/slice-1?sig=1");
}

TEST_F(MasterClientTest, ListTaskIsAGetWithTheTokenAndNoBody) {
  // An empty config still makes the fake master issue the token used next.
  ASSERT_TRUE(client->agentInitialization(BodyOf(MarshalJson(AgentInitializationConfig{}))));
  auto listed = client->agentListTask("agent-token-1");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->StatusCode, 3);  // no migrations
  // A token with a space, '+' and '/' checks query escaping: the fake must read back exactly this
  // text.
  auto stale = client->agentListTask("old token+/");
  ASSERT_TRUE(stale);
  // An unknown token is not an HTTP error: the answer arrives with status 200 and the refusal is
  // only in StatusCode 4.
  EXPECT_EQ(stale->StatusCode, 4);

  const auto requests = master.Requests(MasterAction::kListTask);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_TRUE(requests[0].HasParam("listTask"));
  EXPECT_EQ(requests[0].Param("listTask"), "");
  EXPECT_EQ(requests[0].Param("agentToken"), "agent-token-1");
  EXPECT_EQ(requests[1].Param("agentToken"), "old token+/");
  EXPECT_EQ(requests[1].status, 200);
  // A GET carries no body, so no Content-Md5 header is sent either.
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].Header("Content-Md5"), "");
}

TEST_F(MasterClientTest, UpdateCarriesItsKeysInOrderAndDecodesNextSlices) {
  // Only taskId is set, so the update below has a migration t1 to answer for.
  master.SetMigrations({ordered_json{{"taskId", "t1"}}});
  ASSERT_TRUE(client->agentInitialization(BodyOf(MarshalJson(AgentInitializationConfig{}))));
  // The next slice queued for t1 is what the update answer should hand back.
  master.QueueNextSlice("t1", "slice-2", "https://h/slice-2?sig=2");
  AgentUpdateReqConfig report;
  report.AgentToken = "agent-token-1";
  UpdateTaskReqItem item;
  item.Name = "m1";
  item.TaskID = "t1";
  item.FinishedCount = 3;
  item.Offset = 77;
  item.SliceDispatchDone = true;
  item.NeedUpdateListURL = true;
  // FailedTaskItem fields in order: object name, size, storage class, error text, as the JSON
  // check below shows.
  item.FailedTasks = {{"a/b", 10, "STANDARD", "boom"}};
  report.TaskUpdateInfo = {item};
  auto answer = client->agentUpdataTask(BodyOf(MarshalJson(report)));
  ASSERT_TRUE(answer) << answer.error().Message();

  const auto request = master.Requests(MasterAction::kUpdate).at(0);
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.query, (fakes::QueryParams{{"update", ""}}));
  const ordered_json body = request.Json();
  // Keys follow the record's field order with agentToken last, and fields left unset (failedCount,
  // totalBytes, dispatchDone) are still sent with zero values.
  EXPECT_EQ(KeysOf(body), (std::vector<std::string>{"taskUpdateInfo", "agentToken"}));
  EXPECT_EQ(KeysOf(body["taskUpdateInfo"][0]),
            (std::vector<std::string>{"name", "taskId", "finishedCount", "failedCount", "totalBytes", "offset",
                                      "sliceDispatchDone", "dispatchDone", "needUpdateListUrl", "failedTasks"}));
  EXPECT_EQ(body["taskUpdateInfo"][0]["failedTasks"].dump(),
            R"([{"objectName":"a/b","size":10,"storageClass":"STANDARD","errInfo":"boom"}])");

  EXPECT_EQ(answer->StatusCode, 1);
  ASSERT_EQ(answer->Result.size(), 1u);
  EXPECT_EQ(answer->Result[0].TaskID, "t1");
  // NextURLValid is set because a next slice was queued for this task.
  EXPECT_TRUE(answer->Result[0].NextURLValid);
  EXPECT_EQ(answer->Result[0].NextSliceFileName, "slice-2");
  EXPECT_EQ(answer->Result[0].NextSliceFileURL, "https://h/slice-2?sig=2");
}

TEST_F(MasterClientTest, FileSystemActionsAndQuit) {
  // STS fields in order: key, secret, session token, bucket name, as the checks below read them.
  master.SetUploadSTS({"tmp-ak", "tmp-sk", "tmp-token", "tmp-bucket"});
  // Positional: slice index 2, total count 5, total bytes 50, list done 1, task t1, bucket dst,
  // one fetch entry with fetch-done 0; the key order check below pins this order.
  AgentFileSystemNotify notify{2, 5, 50, 1, "t1", "dst", {{"s_0", "https://h/s_0?sig", 0}}};
  auto notified = client->agentFileSystemNotify(BodyOf(MarshalJson(notify)));
  ASSERT_TRUE(notified);
  EXPECT_EQ(notified->StatusCode, 1);
  ASSERT_EQ(notified->FetchStatus.size(), 1u);
  EXPECT_EQ(notified->FetchStatus[0].FileURL, "https://h/s_0?sig");

  auto sts = client->agentGetUploadSTS(BodyOf(MarshalJson(AgentGetUploadSTSReq{"/data/x", 3600, "t1"})));
  ASSERT_TRUE(sts);
  EXPECT_EQ(sts->Ak, "tmp-ak");
  EXPECT_EQ(sts->Sk, "tmp-sk");
  EXPECT_EQ(sts->SessionToken, "tmp-token");
  EXPECT_EQ(sts->BucketName, "tmp-bucket");

  ASSERT_TRUE(client->agentQuitTask(BodyOf(MarshalJson(AgentQuitReqConfig{"tok"}))));

  const auto requests = master.Requests();
  // The three calls made three requests, in call order.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_TRUE(requests[0].HasParam("fsNotify"));
  EXPECT_EQ(KeysOf(requests[0].Json()), (std::vector<std::string>{"sliceIndexNum", "totalCount", "totalBytes",
                                                                   "fsListDone", "taskId", "dstBucket", "fetchStatus"}));
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, R"({"baseFileName":"/data/x","expirationTime":3600,"taskId":"t1"})");
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].query, (fakes::QueryParams{{"quit", ""}}));
  EXPECT_EQ(requests[2].body, R"({"agentToken":"tok"})");
}

TEST_F(MasterClientTest, ErrorStatusSurfacesAsServiceErrorWithoutDecoding) {
  // A 403 answer with an error body is queued for the next list call only.
  master.QueueAnswer(MasterAction::kListTask,
                     {403, R"({"code":"AccessDenied","message":"no entry","requestId":"rid-9"})"});
  auto listed = client->agentListTask("t");
  ASSERT_FALSE(listed);
  ASSERT_TRUE(listed.error().IsServiceError());
  // The error fields are parsed from the error body instead of an answer record.
  const auto& fields = *listed.error().ServiceFields();
  EXPECT_EQ(fields.code, "AccessDenied");
  EXPECT_EQ(fields.message, "no entry");
  EXPECT_EQ(fields.request_id, "rid-9");
  EXPECT_EQ(fields.status_code, 403);
  EXPECT_EQ(master.Requests().size(), 1u);  // not retried
}

TEST_F(MasterClientTest, ServerErrorsAreRetriedByTheRequestClient) {
  // Two server errors queued ahead of the fake's normal answer, so the third attempt succeeds.
  master.QueueAnswer(MasterAction::kQuit, {503, R"({"code":"ServiceUnavailable","message":"busy"})"});
  master.QueueAnswer(MasterAction::kQuit, {500, R"({"code":"InternalError","message":"oops"})"});
  ASSERT_TRUE(client->agentQuitTask(BodyOf(MarshalJson(AgentQuitReqConfig{"tok"}))));
  const auto requests = master.Requests(MasterAction::kQuit);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].body, R"({"agentToken":"tok"})");  // the same body every time
  EXPECT_EQ(requests[2].status, 200);
  // Backoff doubles: the first retry waits 300 ms, the second 600 ms; with the recording sleep no
  // real time passes.
  EXPECT_EQ(delays, (std::vector<int64_t>{300, 600}));
}

TEST_F(MasterClientTest, AnswersWithMissingOrOddFieldsDecodeAsGoDoes) {
  // Missing statusCode: 0; keys in another case match; unknown keys are ignored.
  master.QueueAnswer(MasterAction::kInitialization,
                     {200, R"({"MESSAGE":"hi","AgentToken":"tk","unknown":[1,2],"result":null})"});
  auto init = client->agentInitialization(BodyOf(MarshalJson(AgentInitializationConfig{})));
  ASSERT_TRUE(init);
  EXPECT_EQ(init->StatusCode, 0);
  EXPECT_EQ(init->Message, "hi");
  EXPECT_EQ(init->AgentToken, "tk");
  EXPECT_TRUE(init->Result.empty());

  // A number sent as a string fails the whole decode, and the message names the JSON key and the
  // target type.
  master.QueueAnswer(MasterAction::kInitialization, {200, R"({"statusCode":"1"})"});
  auto wrongType = client->agentInitialization(BodyOf(MarshalJson(AgentInitializationConfig{})));
  ASSERT_FALSE(wrongType);
  EXPECT_EQ(wrongType.error().Message(), "json: cannot unmarshal string into field \"statusCode\" of type int32");

  // Bad base64 in a byte field fails the decode, with the input position in the message.
  master.QueueAnswer(MasterAction::kInitialization, {200, R"({"result":[{"SrcSkEncrypt":"abc"}]})"});
  auto badBase64 = client->agentInitialization(BodyOf(MarshalJson(AgentInitializationConfig{})));
  ASSERT_FALSE(badBase64);
  EXPECT_EQ(badBase64.error().Message(), "illegal base64 data at input byte 0");

  // Text that is not JSON at all also fails.
  master.QueueAnswer(MasterAction::kInitialization, {200, "not json"});
  EXPECT_FALSE(client->agentInitialization(BodyOf(MarshalJson(AgentInitializationConfig{}))));
}

TEST_F(MasterClientTest, WrongSecretIsRefusedByTheSignatureCheck) {
  // Same key id with another secret: construction succeeds, and the failure shows only when the
  // master checks the signature.
  auto other = NewAgentClient("master-ak", "not-the-secret", master.Endpoint(), master.path());
  ASSERT_TRUE(other);
  auto listed = (*other)->agentListTask("t");
  ASSERT_FALSE(listed);
  ASSERT_TRUE(listed.error().IsServiceError());
  EXPECT_EQ(listed.error().ServiceFields()->code, "SignatureDoesNotMatch");
}

// A client closed while a request of it waits for its answer sends nothing more: neither the
// request again on a fresh connection when the master drops the one it came on, nor the
// request a redirect names; and a request made after the close does not go out at all.
TEST_F(MasterClientTest, AClosedClientSendsNothingMore) {
  // One entry per action that returns an answer record; each call reports only whether it
  // succeeded.
  const std::map<MasterAction, std::function<bool(AgentClient&)>> calls = {
      {MasterAction::kInitialization, [](AgentClient& c) { return c.agentInitialization(BodyOf("{}")).has_value(); }},
      {MasterAction::kListTask, [](AgentClient& c) { return c.agentListTask("t").has_value(); }},
      {MasterAction::kUpdate, [](AgentClient& c) { return c.agentUpdataTask(BodyOf("{}")).has_value(); }},
      {MasterAction::kFsNotify, [](AgentClient& c) { return c.agentFileSystemNotify(BodyOf("{}")).has_value(); }},
      {MasterAction::kGetUploadSTS, [](AgentClient& c) { return c.agentGetUploadSTS(BodyOf("{}")).has_value(); }},
  };
  for (const auto& [action, call] : calls) {
    // The redirect target is the same action's own URL, so following it would send the request
    // again.
    const std::string again = master.Endpoint() + master.path() + "?" + ActionName(action);
    // Each action is tried twice: once with its connection dropped under it, once with a redirect
    // answer.
    for (const ScriptedAnswer& answer : {ScriptedAnswer::Cut(), ScriptedAnswer::Redirect(again)}) {
      SCOPED_TRACE(std::string(ActionName(action)) + (answer.cut ? " dropped" : " redirected"));
      // A fresh client per round, since each round closes its client.
      auto made = NewAgentClient("master-ak", "master-sk", master.Endpoint(), master.path());
      ASSERT_TRUE(made);
      AgentClient& closing = **made;
      ASSERT_TRUE(closing.agentListTask("t"));  // leaves a pooled connection to drop
      // Forgets the priming request so the arrival check at the end sees only this round.
      master.ClearRequests();
      master.QueueAnswer(action, answer);
      // Holds the action's answer so the call stays in flight until Close has run.
      master.HoldAnswers(action);
      // The call runs on another thread because it blocks on the held answer; it must end in
      // failure.
      std::thread waiting([&] { EXPECT_FALSE(call(closing)); });
      while (master.HeldRequests(action) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Close happens while the request is held at the master, which the loop above waits for by
      // polling every millisecond.
      closing.Close();
      // Releasing now delivers the cut or the redirect to a client already closed.
      master.ReleaseAnswers(action);
      waiting.join();
      // A call after Close fails without reaching the master.
      EXPECT_FALSE(call(closing));
      // Exactly one arrival, the held request itself: no resend, no redirected request and nothing
      // from the later call.
      EXPECT_EQ(master.Arrivals(), std::vector<MasterAction>{action});
    }
  }
}

TEST(MasterClientConstruction, ActionsGoToTheConfiguredPath) {
  // This fake serves only /v2/master.
  fakes::FakeMaster master({.path = "/v2/master"});
  master.AddCredentials("ak", "sk");
  ASSERT_TRUE(master.Start());
  auto configured = NewAgentClient("ak", "sk", master.Endpoint(), "/v2/master");
  ASSERT_TRUE(configured);
  EXPECT_TRUE((*configured)->agentListTask("t"));
  // An empty path falls back to the default, which this fake does not serve, so the call gets 404.
  auto defaulted = NewAgentClient("ak", "sk", master.Endpoint(), "");
  ASSERT_TRUE(defaulted);
  auto missed = (*defaulted)->agentListTask("t");
  ASSERT_FALSE(missed);
  EXPECT_EQ(missed.error().ServiceFields()->status_code, 404);
  // The last request shows the default path is /v1/agent.
  EXPECT_EQ(master.Requests().back().path, "/v1/agent");
}

TEST(MasterClientConstruction, EmptyKeysAreRefused) {
  // Keys are checked before anything else, so an endpoint with no server started for it is enough
  // here.
  auto noAk = NewAgentClient("", "sk", "http://127.0.0.1:1", "");
  ASSERT_FALSE(noAk);
  EXPECT_EQ(noAk.error().Message(), "accessKeyId should not be empty");
  auto noSk = NewAgentClient("ak", "", "http://127.0.0.1:1", "");
  ASSERT_FALSE(noSk);
  EXPECT_EQ(noSk.error().Message(), "secretKey should not be empty");
}

TEST(MasterRecordsJson, InvalidUtf8IsReplacedAndEmptyBytesAreNull) {
  // Fields in order: object name, size, storage class, error text; a 0xff byte and a lead byte cut
  // off at the end are both invalid UTF-8.
  FailedTaskItem failed{"bad\xff name", 1, "", "err \xc3"};
  // Each invalid sequence becomes the three bytes of the replacement character U+FFFD in the
  // output.
  EXPECT_EQ(MarshalJson(failed),
            "{\"objectName\":\"bad\xef\xbf\xbd name\",\"size\":1,\"storageClass\":\"\",\"errInfo\":\"err \xef\xbf\xbd\"}");
  TaskInfoItem item;
  // Only one byte field is filled; the other encrypted fields stay empty.
  item.DstSkEncrypt = {'k', 'e', 'y'};
  const ordered_json doc = ordered_json::parse(MarshalJson(item));
  // 38 keys, one per TaskInfoItem field, all written even when empty.
  EXPECT_EQ(doc.size(), 38u);
  // An empty byte field is written as null, a filled one as base64 text.
  EXPECT_TRUE(doc["SrcAkEncrypt"].is_null());
  EXPECT_EQ(doc["DstSkEncrypt"], "a2V5");
  EXPECT_EQ(KeysOf(doc).front(), "name");
  EXPECT_EQ(KeysOf(doc).back(), "notIncludeConfig");
}

}  // namespace
}  // namespace agent
