/*
 * Runs an HTTP master on loopback that sends every request through Serve. Serve records the
 * request and finds its action from the query parameter named after it. It then checks the
 * signature through verifier_ and any Content-Md5. It runs the test's hook and waits while the
 * action is held or delayed before answering. Answers come first from per-action queues the test
 * scripted, and otherwise from built-in logic over shared state: the migration list, the issued
 * token, queued next slices and the upload STS. mu_ guards all that state, and released_ wakes
 * waiting requests when the test releases an action, changes the delay or stops the master.
 */
#include "tests/fakes/master/fake_master.h"

#include <cctype>
#include <chrono>

#include "platform/query_escape.h"

namespace fakes {
namespace {

// Serve keeps the last action in this list whose parameter is present. For example, a query with
// both "update" and "quit" is taken as kQuit.
constexpr MasterAction kActions[] = {MasterAction::kInitialization, MasterAction::kListTask, MasterAction::kUpdate,
                                     MasterAction::kFsNotify,       MasterAction::kQuit,     MasterAction::kGetUploadSTS};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// If unescaping fails, the raw text is kept.
std::string Decoded(std::string_view s) {
  auto decoded = platform::QueryUnescape(s);
  return decoded ? *decoded : std::string(s);
}

// Each item is split at its first '='. For example, "a=1&b&=x&&" gives ("a","1"), ("b","") and
// ("","x"); empty items are skipped, while order and duplicates are kept.
QueryParams ParseQuery(std::string_view query) {
  QueryParams params;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const size_t eq = item.find('=');
    if (!item.empty()) {
      params.emplace_back(Decoded(item.substr(0, eq)),
                          eq == std::string_view::npos ? std::string() : Decoded(item.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

std::string ErrorBody(const std::string& code, const std::string& message) {
  return nlohmann::ordered_json{{"code", code}, {"message", message}, {"requestId", "fake-master-request"}}.dump();
}

std::string Dump(const nlohmann::ordered_json& doc) {
  // The replace handler substitutes invalid UTF-8 instead of letting dump throw.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Returns null for a non-object, including the discarded value a failed parse yields, and for a
// missing key.
const nlohmann::ordered_json* Member(const nlohmann::ordered_json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  const auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}

}  // namespace

const char* ActionName(MasterAction action) {
  switch (action) {
    case MasterAction::kInitialization: return "initialization";
    case MasterAction::kListTask: return "listTask";
    case MasterAction::kUpdate: return "update";
    case MasterAction::kFsNotify: return "fsNotify";
    case MasterAction::kQuit: return "quit";
    case MasterAction::kGetUploadSTS: return "getUploadSTS";
    case MasterAction::kUnknown: break;
  }
  // kUnknown maps to "", which Serve never matches because kActions leaves it out.
  return "";
}

std::string MasterRequest::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    // Header names are compared without regard to case.
    if (Lower(n) == Lower(name)) return v;
  }
  return "";
}

bool MasterRequest::HasParam(const std::string& name) const {
  for (const auto& [n, v] : query) {
    if (n == name) return true;
  }
  return false;
}

// Returns the first match. A missing parameter and an empty one both give "", and HasParam tells
// them apart.
std::string MasterRequest::Param(const std::string& name) const {
  for (const auto& [n, v] : query) {
    if (n == name) return v;
  }
  return "";
}

nlohmann::ordered_json MasterRequest::Json() const {
  // With exceptions off, a malformed body gives a discarded value, which Member then treats as no
  // member.
  return nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
}

// Returns 0 when the answer is not JSON or has no integer statusCode, as with ErrorBody answers.
int MasterRequest::AnswerStatusCode() const {
  const auto doc = nlohmann::ordered_json::parse(answer, nullptr, /*allow_exceptions=*/false);
  const auto* code = Member(doc, "statusCode");
  return code != nullptr && code->is_number_integer() ? code->get<int>() : 0;
}

// The HTTP status is always 200, and the master's own code travels in statusCode. Keys from more
// are added after or overwrite those keys. For example, Status(4, "agent token expire") gives
// {"message":"agent token expire","statusCode":4}.
ScriptedAnswer ScriptedAnswer::Status(int code, const std::string& message, nlohmann::ordered_json more) {
  nlohmann::ordered_json doc{{"message", message}, {"statusCode", code}};
  for (const auto& [key, value] : more.items()) doc[key] = value;
  return {200, Dump(doc)};
}

// Serve drops the connection without any response.
ScriptedAnswer ScriptedAnswer::Cut() {
  ScriptedAnswer answer(0, "");
  answer.cut = true;
  return answer;
}

ScriptedAnswer ScriptedAnswer::Redirect(std::string location) {
  ScriptedAnswer answer(307, "");
  answer.location = std::move(location);
  return answer;
}

// verifier_ reads the time through clock_ under mu_, so a later SetClock changes how signatures
// are checked. The default clock is the system time in whole seconds.
FakeMaster::FakeMaster(FakeMasterOptions options)
    : options_(std::move(options)),
      verifier_([this] {
        std::lock_guard lock(mu_);
        return clock_();
      }),
      clock_([] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      }) {
  // Every method and every path goes to Serve, which rejects the wrong path itself.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
}

FakeMaster::~FakeMaster() { Stop(); }

platform::Result<void> FakeMaster::Start() {
  port_ = server_.Start(options_.port);
  if (port_ < 0) return platform::Fail("fake master: cannot listen on 127.0.0.1");
  return {};
}

// Holds are cleared and stopping_ is set before the notify, so handlers blocked in WaitWhileHeld
// or WaitOutDelay return and server_.Stop can finish. Nothing here clears stopping_ again.
void FakeMaster::Stop() {
  {
    std::lock_guard lock(mu_);
    held_.clear();
    stopping_ = true;
  }
  released_.notify_all();
  server_.Stop();
}

std::string FakeMaster::Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeMaster::AddCredentials(const std::string& access_key, const std::string& secret_key) {
  verifier_.AddCredential(access_key, secret_key, "");
}

void FakeMaster::SetClock(std::function<int64_t()> unix_seconds) {
  std::lock_guard lock(mu_);
  clock_ = std::move(unix_seconds);
}

void FakeMaster::SetMigrations(std::vector<nlohmann::ordered_json> items) {
  std::lock_guard lock(mu_);
  migrations_ = std::move(items);
}

std::vector<nlohmann::ordered_json> FakeMaster::Migrations() const {
  std::lock_guard lock(mu_);
  return migrations_;
}

void FakeMaster::ExpireToken() {
  std::lock_guard lock(mu_);
  token_expired_ = true;
}

std::string FakeMaster::CurrentToken() const {
  std::lock_guard lock(mu_);
  return token_;
}

// Slices are queued per task id and handed out first in, first out by AnswerUpdate when an item
// asks for needUpdateListUrl.
void FakeMaster::QueueNextSlice(const std::string& task_id, const std::string& name, const std::string& url,
                                bool dispatch_done) {
  std::lock_guard lock(mu_);
  next_slices_[task_id].push_back({name, url, dispatch_done});
}

void FakeMaster::SetUploadSTS(UploadSTS sts) {
  std::lock_guard lock(mu_);
  sts_ = std::move(sts);
}

void FakeMaster::QueueAnswer(MasterAction action, ScriptedAnswer answer) {
  std::lock_guard lock(mu_);
  scripted_[action].push_back(std::move(answer));
}

void FakeMaster::ClearQueuedAnswers(MasterAction action) {
  std::lock_guard lock(mu_);
  scripted_[action].clear();
}

// Requests for the action block in Serve until ReleaseAnswers or Stop.
void FakeMaster::HoldAnswers(MasterAction action) {
  std::lock_guard lock(mu_);
  held_.insert(action);
}

void FakeMaster::ReleaseAnswers(MasterAction action) {
  {
    std::lock_guard lock(mu_);
    held_.erase(action);
  }
  released_.notify_all();
}

// Gives the number of requests blocked on the hold right now, not how many ever were.
int FakeMaster::HeldRequests(MasterAction action) const {
  std::lock_guard lock(mu_);
  const auto it = waiting_.find(action);
  return it == waiting_.end() ? 0 : it->second;
}

// The notify makes waiting requests re-check against the new delay, and a delay of 0 lets them
// through at once.
void FakeMaster::DelayAnswers(std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mu_);
    delay_ = delay;
  }
  released_.notify_all();
}

std::vector<MasterAction> FakeMaster::Arrivals() const {
  std::lock_guard lock(mu_);
  return arrivals_;
}

// Waits until arrival plus delay_. A notify before then re-checks with the current delay_ and stop
// flag, and the loop ends on timeout. For example, with a 500 ms delay, if the delay drops to 100
// ms at 200 ms, the next wait_until is already past and returns. Time spent held counts toward the
// delay, because it runs from arrival.
void FakeMaster::WaitOutDelay(std::chrono::steady_clock::time_point arrived) {
  std::unique_lock lock(mu_);
  while (!stopping_ && delay_.count() > 0 && released_.wait_until(lock, arrived + delay_) == std::cv_status::no_timeout) {
  }
}

void FakeMaster::OnRequest(std::function<void(const MasterRequest&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

// The predicate covers spurious wakeups, and waiting_ lets HeldRequests report the blocked count.
void FakeMaster::WaitWhileHeld(MasterAction action) {
  std::unique_lock lock(mu_);
  if (!held_.contains(action)) return;
  ++waiting_[action];
  released_.wait(lock, [&] { return !held_.contains(action); });
  --waiting_[action];
}

std::vector<MasterRequest> FakeMaster::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// The list is copied under the lock through Requests(), then filtered without it.
std::vector<MasterRequest> FakeMaster::Requests(MasterAction action) const {
  std::vector<MasterRequest> out;
  for (auto& request : Requests()) {
    if (request.action == action) out.push_back(std::move(request));
  }
  return out;
}

// Only the records are cleared; scripted queues, migrations, holds and the token stay.
void FakeMaster::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
  arrivals_.clear();
}

void FakeMaster::Serve(const httplib::Request& req, httplib::Response& res) {
  MasterRequest record;
  record.method = req.method;
  record.target = req.target;
  record.path = req.path;
  // The query is parsed from the raw target with ParseQuery, keeping the order and duplicates
  // exactly as sent.
  const size_t question = req.target.find('?');
  if (question != std::string::npos) record.query = ParseQuery(std::string_view(req.target).substr(question + 1));
  for (const auto& [name, value] : req.headers) {
    // These are address entries httplib adds to the request headers, left out so the record holds
    // only what the client sent.
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
      record.headers.emplace(name, value);
    }
  }
  record.body = req.body;
  for (MasterAction action : kActions) {
    if (record.HasParam(ActionName(action))) record.action = action;
  }

  // The arrival time is taken before any hold, so the delay runs from arrival.
  const auto arrived = std::chrono::steady_clock::now();
  {
    // arrivals_ is filled at once, so a test sees a held request here. requests_ gets it only
    // after it has been answered.
    std::lock_guard lock(mu_);
    arrivals_.push_back(record.action);
  }
  ScriptedAnswer answer;
  const AuthVerdict auth = verifier_.Verify(req.method, req.path, record.query, req.headers);
  const std::string md5 = record.Header("Content-Md5");
  // The checks run in order, and the first failure decides: signature, then body digest (only when
  // a Content-Md5 is sent), then path and action.
  if (!auth.ok()) {
    answer = {auth.status, ErrorBody(auth.code, auth.message)};
  } else if (!md5.empty() && md5 != Md5Base64Of(record.body)) {
    answer = {400, ErrorBody("BadDigest", "the Content-Md5 does not match the body")};
  } else if (req.path != options_.path || record.action == MasterAction::kUnknown) {
    answer = {404, ErrorBody("NoSuchAction", "no such master action")};
  } else {
    std::function<void(const MasterRequest&)> hook;
    {
      std::lock_guard lock(mu_);
      hook = hook_;
    }
    // The hook is copied under mu_ and called without it, so it may call back into FakeMaster.
    if (hook) hook(record);
    WaitWhileHeld(record.action);
    WaitOutDelay(arrived);
    answer = Answer(record.action, record);
  }
  record.status = answer.httpStatus;
  record.answer = answer.body;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(record));
  }
  // A cut request is recorded with status 0 and an empty answer before the connection is dropped.
  if (answer.cut) {
    LoopbackHttpServer::CutCurrentConnection();
    return;
  }
  res.status = answer.httpStatus;
  if (!answer.location.empty()) res.set_header("Location", answer.location);
  res.set_content(answer.body, "application/json;charset=utf-8");
}

// A scripted answer overrides the built-in one and is used once, in queue order.
ScriptedAnswer FakeMaster::Answer(MasterAction action, const MasterRequest& request) {
  std::unique_lock lock(mu_);
  if (auto& queue = scripted_[action]; !queue.empty()) {
    ScriptedAnswer answer = std::move(queue.front());
    queue.pop_front();
    return answer;
  }
  const auto allMigrations = [this] {
    nlohmann::ordered_json result = nlohmann::ordered_json::array();
    for (const auto& item : migrations_) result.push_back(item);
    return result;
  };
  // The built-in statusCode is 3 when no migrations are set and 1 otherwise.
  const int withTasks = migrations_.empty() ? 3 : 1;
  switch (action) {
    case MasterAction::kInitialization:
      // Each initialization issues a new "agent-token-N" and clears the expiry, so any earlier
      // token stops matching.
      token_ = "agent-token-" + std::to_string(++tokens_issued_);
      token_expired_ = false;
      return ScriptedAnswer::Status(withTasks, "success",
                                    {{"result", allMigrations()}, {"totalCount", migrations_.size()}, {"agentToken", token_}});
    case MasterAction::kListTask:
      // listTask takes the token from the agentToken query parameter, while update reads it from
      // the JSON body.
      if (token_expired_ || request.Param("agentToken") != token_) {
        return ScriptedAnswer::Status(4, "agent token expire");
      }
      return ScriptedAnswer::Status(withTasks, "success",
                                    {{"result", allMigrations()}, {"totalCount", migrations_.size()}});
    case MasterAction::kUpdate:
      // mu_ is released because AnswerUpdate and AnswerFsNotify take it themselves, and std::mutex
      // cannot be locked twice by one thread.
      lock.unlock();
      return AnswerUpdate(request);
    case MasterAction::kFsNotify:
      lock.unlock();
      return AnswerFsNotify(request);
    case MasterAction::kQuit:
      return ScriptedAnswer::Status(1, "success");
    // The fields come from SetUploadSTS, or from the default UploadSTS if it was never called.
    case MasterAction::kGetUploadSTS:
      return ScriptedAnswer::Status(1, "success", {{"ak", sts_.ak},
                                                   {"sk", sts_.sk},
                                                   {"sessionToken", sts_.sessionToken},
                                                   {"bucketName", sts_.bucketName}});
    case MasterAction::kUnknown:
      break;
  }
  return {404, ErrorBody("NoSuchAction", "no such master action")};
}

// Takes the reported progress into the migration list, so that a later registration hands
// the agent its checkpoints back, and moves migrations that ask for it to their next slice.
ScriptedAnswer FakeMaster::AnswerUpdate(const MasterRequest& request) {
  // The body is parsed before mu_ is taken, keeping the lock short.
  const nlohmann::ordered_json doc = request.Json();
  const auto* items = Member(doc, "taskUpdateInfo");
  const auto* token = Member(doc, "agentToken");
  std::lock_guard lock(mu_);
  if (token == nullptr || !token->is_string() || token_expired_ || *token != token_) {
    return ScriptedAnswer::Status(4, "agent token expire");
  }
  nlohmann::ordered_json result = nlohmann::ordered_json::array();
  if (items != nullptr && items->is_array()) {
    for (const auto& item : *items) {
      const auto* id = Member(item, "taskId");
      // Items without a string taskId are skipped, so the result can hold fewer entries than were
      // sent.
      if (id == nullptr || !id->is_string()) continue;
      nlohmann::ordered_json answer{{"name", item.value("name", "")},
                                    {"taskId", *id},
                                    {"dispatchDone", item.value("dispatchDone", false)},
                                    {"nextSliceFileName", ""},
                                    {"nextSliceFileUrl", ""},
                                    {"nextUrlValid", false},
                                    {"statusCode", 1}};
      nlohmann::ordered_json* migration = nullptr;
      // If several migrations share the id, the last one is updated.
      for (auto& m : migrations_) {
        if (m.value("taskId", "") == *id) migration = &m;
      }
      if (migration != nullptr) {
        // Only these five keys are copied, and only those the item carries.
        for (const char* key : {"finishedCount", "failedCount", "totalBytes", "offset", "dispatchDone"}) {
          if (const auto* value = Member(item, key)) (*migration)[key] = *value;
        }
      }
      // operator[] creates an empty queue for an id with none.
      auto& queue = next_slices_[id->get<std::string>()];
      // A slice is handed out only when the item asks and one is queued. Otherwise the names stay
      // empty, nextUrlValid is false and dispatchDone echoes the item's.
      if (item.value("needUpdateListUrl", false) && !queue.empty()) {
        const NextSlice next = queue.front();
        queue.pop_front();
        answer["nextSliceFileName"] = next.name;
        answer["nextSliceFileUrl"] = next.url;
        answer["nextUrlValid"] = true;
        answer["dispatchDone"] = next.dispatch_done;
        if (migration != nullptr) {
          (*migration)["listFileSliceName"] = next.name;
          (*migration)["listFileSliceUrl"] = next.url;
          // The slice index moves on and the offset resets only when the item reports
          // sliceDispatchDone; for example, index 0 becomes 1.
          if (item.value("sliceDispatchDone", false)) {
            (*migration)["offset"] = 0;
            (*migration)["listFileSliceIndex"] = migration->value("listFileSliceIndex", 0) + 1;
          }
        }
      }
      result.push_back(std::move(answer));
    }
  }
  return ScriptedAnswer::Status(1, "success", {{"result", result}, {"totalCount", result.size()}});
}

// Takes a local listing over as the migration's object-list slices: the first becomes its
// current slice, the others are handed out one by one as the agent asks for them.
ScriptedAnswer FakeMaster::AnswerFsNotify(const MasterRequest& request) {
  const nlohmann::ordered_json doc = request.Json();
  const auto* slices = Member(doc, "fetchStatus");
  const auto* id = Member(doc, "taskId");
  std::lock_guard lock(mu_);
  // Every migration with the id is updated. A missing or non-string id matches none, yet the
  // answer is still success.
  for (auto& migration : migrations_) {
    if (id == nullptr || !id->is_string() || migration.value("taskId", "") != *id) continue;
    migration["fileSystemListDone"] = 1;
    const auto* total = Member(doc, "totalCount");
    // totalCount comes from the body, or 0 when it is absent.
    migration["totalCount"] = total != nullptr ? *total : nlohmann::ordered_json(0);
    migration["listFileSliceIndex"] = 0;
    auto& queue = next_slices_[id->get<std::string>()];
    // Slices queued earlier for the task are dropped, so this listing replaces them.
    queue.clear();
    // An empty or missing slice list marks the migration fully dispatched.
    if (slices == nullptr || !slices->is_array() || slices->empty()) {
      migration["dispatchDone"] = true;
      continue;
    }
    migration["listFileSliceName"] = (*slices)[0].value("fileName", "");
    migration["listFileSliceUrl"] = (*slices)[0].value("fileUrl", "");
    // Slices after the first are queued with dispatch_done false; for example, three slices give
    // one current and two queued.
    for (size_t n = 1; n < slices->size(); ++n) {
      queue.push_back({(*slices)[n].value("fileName", ""), (*slices)[n].value("fileUrl", ""), false});
    }
  }
  // Answers with allFetchDone 0 and echoes the slices back, or an empty array when there are none.
  return ScriptedAnswer::Status(
      1, "success",
      {{"allFetchDone", 0}, {"fetchStatus", slices != nullptr ? *slices : nlohmann::ordered_json::array()}});
}

}  // namespace fakes
