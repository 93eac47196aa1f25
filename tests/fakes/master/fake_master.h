#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "tests/fakes/yot/loopback_http_server.h"
#include "tests/fakes/yot/v1_verifier.h"

namespace fakes {

// The six actions of the master API, named by their query parameter.
enum class MasterAction { kInitialization, kListTask, kUpdate, kFsNotify, kQuit, kGetUploadSTS, kUnknown };

// One request as the master received it.
struct MasterRequest {
  std::string method;
  std::string target;  // path and query as sent on the wire
  std::string path;    // decoded
  QueryParams query;   // decoded, in wire order
  httplib::Headers headers;
  std::string body;
  MasterAction action = MasterAction::kUnknown;
  int status = 0;  // HTTP status of the answer
  std::string answer;  // body of the answer

  std::string Header(const std::string& name) const;
  bool HasParam(const std::string& name) const;
  std::string Param(const std::string& name) const;
  // The body as JSON, keys in the order they came; null when it is not JSON.
  nlohmann::ordered_json Json() const;
  // The answer's "statusCode"; 0 when the answer has none.
  int AnswerStatusCode() const;
};

// An answer chosen for one call: the HTTP status and the body sent as it stands.
struct ScriptedAnswer {
  int httpStatus = 200;
  std::string body;
  bool cut = false;      // no answer: the connection is closed instead
  std::string location;  // sent as "Location" when not empty

  ScriptedAnswer() = default;
  ScriptedAnswer(int status, std::string answerBody) : httpStatus(status), body(std::move(answerBody)) {}

  // {"message": message, "statusCode": code} and, when given, more keys.
  static ScriptedAnswer Status(int code, const std::string& message,
                               nlohmann::ordered_json more = nlohmann::ordered_json::object());
  // The master drops the connection that carries the request; it is recorded with status 0.
  static ScriptedAnswer Cut();
  // 307 to `location`, which keeps the method and the body.
  static ScriptedAnswer Redirect(std::string location);
};

// What getUploadSTS hands out.
struct UploadSTS {
  std::string ak;
  std::string sk;
  std::string sessionToken;
  std::string bucketName;
};

// The path the fake master serves by default. It is not the agent's default "/v1/agent", so
// a request that ignores the configured [Server] Path is answered 404.
inline constexpr char kFakeMasterPath[] = "/other/v1/agent";

struct FakeMasterOptions {
  std::string path = kFakeMasterPath;
  int port = 0;  // 0 picks a free one
};

// The project's stand-in for the migration master on 127.0.0.1: verifies each request's v1
// signature, answers the six actions from a scripted migration list and records every request.
//
// Without a scripted answer: initialization issues a fresh agent token ("agent-token-<n>") and
// answers statusCode 1 with every migration (3 when there is none); listTask answers 4 to any
// token but the last one issued, else 1 with every migration (3 when there is none); update
// answers 1 with one result per reported migration, handing out the next queued slice of a
// migration whose item asks for a new URL; fsNotify answers 1, echoes the slices and makes
// them the migration's slices (fileSystemListDone 1, the first one current, the others
// queued as next slices); quit
// answers 1; getUploadSTS answers 1 with the configured credentials.
class FakeMaster {
 public:
  explicit FakeMaster(FakeMasterOptions options = {});
  ~FakeMaster();
  FakeMaster(const FakeMaster&) = delete;
  FakeMaster& operator=(const FakeMaster&) = delete;

  platform::Result<void> Start();
  void Stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string Endpoint() const;

  void AddCredentials(const std::string& access_key, const std::string& secret_key);
  // Unix seconds for signature expiry; the system clock by default.
  void SetClock(std::function<int64_t()> unix_seconds);

  // The migration task items, each a JSON object with the master's keys, sent as given.
  void SetMigrations(std::vector<nlohmann::ordered_json> items);
  std::vector<nlohmann::ordered_json> Migrations() const;
  // Makes the last issued token expire: listTask answers 4 until the next initialization.
  void ExpireToken();
  std::string CurrentToken() const;
  // The next slice update hands out for the migration, once its item asks for a new URL.
  void QueueNextSlice(const std::string& task_id, const std::string& name, const std::string& url,
                      bool dispatch_done = false);
  void SetUploadSTS(UploadSTS sts);
  // Answers the next call of the action with this instead of the default, in queue order.
  void QueueAnswer(MasterAction action, ScriptedAnswer answer);
  // Drops the answers still queued for the action.
  void ClearQueuedAnswers(MasterAction action);
  // A master that takes requests of the action and does not answer them: each one waits
  // until ReleaseAnswers (or Stop), then gets the answer it would have got at that time.
  void HoldAnswers(MasterAction action);
  void ReleaseAnswers(MasterAction action);
  // How many requests of the action are waiting for a held answer now.
  int HeldRequests(MasterAction action) const;
  // A slow master: every answer, of any action, goes out `delay` after its request arrived
  // (or at once on DelayAnswers(0) or Stop).
  void DelayAnswers(std::chrono::milliseconds delay);
  // The actions of the requests in the order they arrived, held or delayed ones included.
  std::vector<MasterAction> Arrivals() const;
  // Runs hook on every request of a known action at the served path before it is answered
  // (without the master's lock, so the hook may script the master).
  void OnRequest(std::function<void(const MasterRequest&)> hook);
  const std::string& path() const { return options_.path; }

  std::vector<MasterRequest> Requests() const;
  std::vector<MasterRequest> Requests(MasterAction action) const;
  void ClearRequests();

 private:
  struct NextSlice {
    std::string name;
    std::string url;
    bool dispatch_done = false;
  };

  void Serve(const httplib::Request& req, httplib::Response& res);
  void WaitWhileHeld(MasterAction action);
  void WaitOutDelay(std::chrono::steady_clock::time_point arrived);
  ScriptedAnswer Answer(MasterAction action, const MasterRequest& request);
  ScriptedAnswer AnswerUpdate(const MasterRequest& request);
  ScriptedAnswer AnswerFsNotify(const MasterRequest& request);

  FakeMasterOptions options_;
  LoopbackHttpServer server_;
  int port_ = 0;
  V1Verifier verifier_;

  mutable std::mutex mu_;  // guards the fields below
  std::function<int64_t()> clock_;
  std::vector<nlohmann::ordered_json> migrations_;
  std::string token_;
  bool token_expired_ = false;
  int tokens_issued_ = 0;
  std::map<std::string, std::deque<NextSlice>> next_slices_;
  UploadSTS sts_;
  std::map<MasterAction, std::deque<ScriptedAnswer>> scripted_;
  std::vector<MasterRequest> requests_;
  std::set<MasterAction> held_;
  std::chrono::milliseconds delay_{0};
  bool stopping_ = false;
  std::vector<MasterAction> arrivals_;
  std::map<MasterAction, int> waiting_;
  std::function<void(const MasterRequest&)> hook_;
  std::condition_variable released_;
};

// The query name of an action ("initialization", "listTask", ...).
const char* ActionName(MasterAction action);

}  // namespace fakes
