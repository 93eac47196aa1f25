#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "tests/fakes/yot/loopback_http_server.h"

namespace fakes {

// The services the fake can stand in for; each is signed and answers as its public API
// documentation describes.
enum class ObjectStoreKind {
  kCos,  // q-sign-algorithm=sha1; the endpoint is the bucket's URL, the path is the key
  kObs,  // "OBS <ak>:<signature>", x-obs- headers; path style /bucket/key
  kKs3,  // "KSS <ak>:<signature>", x-kss- headers; path style /bucket/key
};

// One grant of an object ACL as the XML answer carries it.
struct FakeGrant {
  std::string type{};  // "CanonicalUser" or "Group"
  std::string id{};
  std::string display_name{};
  std::string uri{};  // of a group
  std::string permission{};
};

struct FakeObject {
  std::string data{};
  // Answered on HEAD and GET besides the length (storage class, restore record,
  // Content-Type, Last-Modified, user metadata, ...).
  std::vector<std::pair<std::string, std::string>> headers{};
  std::vector<FakeGrant> grants{};
};

// What arrived, after the signature check.
struct FakeRequestRecord {
  std::string method;
  std::string target;  // as sent on the wire
  std::string range;   // the Range header
  bool signature_ok = false;
  int status = 0;
};

// An object store on 127.0.0.1 that recomputes every request's signature from the
// documented string to sign (never through the clients' signers) and refuses a wrong one
// with 403 SignatureDoesNotMatch, answers HEAD, ranged GET and GET ?acl, and can be told to
// ignore Range.
class FakeObjectStore {
 public:
  FakeObjectStore(ObjectStoreKind kind, std::string accessKey, std::string secretKey, std::string bucket);
  ~FakeObjectStore();
  FakeObjectStore(const FakeObjectStore&) = delete;
  FakeObjectStore& operator=(const FakeObjectStore&) = delete;

  platform::Result<void> Start();
  void Stop();
  // "http://127.0.0.1:<port>": for COS the bucket's URL.
  std::string Endpoint() const;

  void Put(const std::string& key, FakeObject object);
  // Answer a ranged GET with 200 and the whole object, as a server without range support.
  void SetIgnoreRange(bool ignore);
  // Answer GET ?acl with this status and an error document (0: answer the ACL).
  void SetAclErrorStatus(int status);
  std::vector<FakeRequestRecord> Requests() const;
  void ClearRequests();

 private:
  void Serve(const httplib::Request& req, httplib::Response& res);
  bool SignatureMatches(const httplib::Request& req) const;
  // The object key of a request, or empty when the request names another bucket or its
  // path is not the key percent-encoded as documented (a blank is %20, never "+").
  std::string KeyOf(const httplib::Request& req) const;

  const ObjectStoreKind kind_;
  const std::string access_key_;
  const std::string secret_key_;
  const std::string bucket_;
  LoopbackHttpServer server_;
  int port_ = 0;

  mutable std::mutex mu_;  // guards the fields below
  std::map<std::string, FakeObject> objects_;
  bool ignore_range_ = false;
  int acl_error_status_ = 0;
  std::vector<FakeRequestRecord> requests_;
};

}  // namespace fakes
