#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "tests/fakes/yot/loopback_http_server.h"

namespace fakes {

// The services the fake stands in for; each is signed and answers as its public API
// documentation describes.
enum class SourceStoreKind {
  kOss,   // "OSS <ak>:<signature>" (V1), x-oss- headers, XML answers
  kTos,   // TOS4-HMAC-SHA256, x-tos- headers, JSON answers
  kFds,   // "Galaxy-V2 <ak>:<signature>", x-xiaomi-meta- headers
  kKodo,  // file information under /stat/ (QBox token) and private downloads (e and token)
};

// One grant of a TOS object ACL.
struct SourceGrant {
  std::string type{};    // "CanonicalUser" or "Group"
  std::string canned{};  // the group's name: "AllUsers", "AuthenticatedUsers"
  std::string id{};
  std::string permission{};  // "READ", "FULL_CONTROL", ...
};

struct SourceObject {
  std::string data{};
  std::string storage_class{};  // answered as the service's class header when set
  // Readable only while a restore has finished and its copy has not expired.
  bool archived = false;
  std::string content_type = "application/octet-stream";
  std::string content_md5{};
  std::string last_modified = "Mon, 02 Jan 2006 15:04:05 GMT";
  std::vector<std::pair<std::string, std::string>> user_meta{};  // under the service's prefix
  std::string oss_acl = "default";  // the canned ACL an OSS ACL answer names
  std::vector<SourceGrant> grants{};  // a TOS ACL answer
  int kodo_type = 0;  // the file type of a Kodo file information answer
};

// What arrived.
struct SourceRequestRecord {
  std::string method;
  std::string target;  // as sent on the wire
  std::string range;   // the Range header
  std::string what;    // "head", "get", "restore", "acl", "stat", "download"
  bool signature_ok = false;
  int status = 0;
};

// An object store on 127.0.0.1 for one bucket (Kodo: the bucket behind its download domain)
// that recomputes every request's signature from the documented layout (never through the
// clients' signers) and refuses a wrong one, answers metadata, ranged reads, ACL reads and
// restore requests, and keeps each archived object's restore state: no restore, a restore
// running (after the first restore request; a second one is refused with 409), or a
// restore finished until an expiry time.
class FakeSourceStore {
 public:
  FakeSourceStore(SourceStoreKind kind, std::string accessKey, std::string secretKey, std::string bucket,
                  std::string region = "cn-beijing");
  ~FakeSourceStore();
  FakeSourceStore(const FakeSourceStore&) = delete;
  FakeSourceStore& operator=(const FakeSourceStore&) = delete;

  platform::Result<void> Start();
  void Stop();
  // "http://127.0.0.1:<port>": the service endpoint, Kodo's management host and download domain.
  std::string Endpoint() const;

  void Put(const std::string& key, SourceObject object);
  // Unix seconds for Kodo URL deadlines and restore expiries; the system clock by default.
  void SetClock(std::function<int64_t()> unixSeconds);
  // Marks the object's restore finished, its copy readable until expiryUnix.
  void FinishRestore(const std::string& key, int64_t expiryUnix);
  // Answer a ranged GET with 200 and the whole object, as a server without range support.
  void SetIgnoreRange(bool ignore);
  // Answer every object read (GET, Kodo download) with this error status; 0 answers normally.
  void SetReadStatus(int status);
  int RestoreRequests(const std::string& key) const;
  std::vector<SourceRequestRecord> Requests() const;
  void ClearRequests();

 private:
  enum class Restore { kNone, kRunning, kDone };
  struct Entry {
    SourceObject object;
    Restore restore = Restore::kNone;
    int64_t expiry = 0;
    int restoreRequests = 0;
  };

  void Serve(const httplib::Request& req, httplib::Response& res);
  bool SignatureMatches(const httplib::Request& req, const std::string& key) const;
  // The object key of a request; false when it names another bucket.
  bool KeyOf(const httplib::Request& req, std::string* key, std::string* what) const;
  void AnswerObject(const httplib::Request& req, httplib::Response& res, const Entry& entry, int64_t now) const;
  void AnswerRestore(Entry& entry, httplib::Response& res) const;
  void AnswerAcl(const Entry& entry, httplib::Response& res) const;
  void AnswerStat(const Entry& entry, httplib::Response& res) const;
  void AnswerError(httplib::Response& res, int status, const std::string& code, const std::string& message) const;
  std::string RestoreHeader(const Entry& entry) const;

  const SourceStoreKind kind_;
  const std::string access_key_;
  const std::string secret_key_;
  const std::string bucket_;
  const std::string region_;
  LoopbackHttpServer server_;
  int port_ = 0;

  mutable std::mutex mu_;  // guards the fields below
  std::map<std::string, Entry> objects_;
  std::function<int64_t()> clock_;
  bool ignore_range_ = false;
  int read_status_ = 0;
  std::vector<SourceRequestRecord> requests_;
};

}  // namespace fakes
