#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "platform/error.h"
#include "tests/fakes/yot/body_buffers.h"
#include "tests/fakes/yot/bucket_settings.h"
#include "tests/fakes/yot/loopback_http_server.h"
#include "tests/fakes/yot/request_body.h"
#include "tests/fakes/yot/v1_verifier.h"
#include "tests/fakes/yot/yot_buckets.h"
#include "tests/fakes/yot/yot_faults.h"

namespace fakes {

// One request as the store received it.
struct RecordedRequest {
  std::string method;
  std::string host;    // the Host header
  std::string target;  // path and query as sent on the wire
  std::string path;    // decoded
  QueryParams query;   // decoded, in wire order
  httplib::Headers headers;
  int64_t body_size = 0;
  std::string body;  // kept for bodies of at most kKeptBodyBytes
  std::string bucket;
  std::string key;
  int status = 0;  // of the answer; 0 when the connection was cut
  std::string error_code;
  // From the arrival of its head to its answer (or cut).
  std::chrono::steady_clock::time_point arrived;
  std::chrono::steady_clock::time_point answered;

  static constexpr int64_t kKeptBodyBytes = 65536;

  // The first value of a header, the name matched in any case; empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  bool HasParam(const std::string& name) const;
  std::string Param(const std::string& name) const;
};

struct FakeYotStoreOptions {
  // The two host labels after the region: a Host of four labels ending in them names the
  // bucket in its first label (virtual-host style); any other Host is path style.
  std::string service_domain = "nuvyot.com";
  int port = 0;  // 0 picks a free port
  // Also answer S3-signed object requests, unverified (see s3_compat.h); for benchmarks.
  bool serve_s3 = false;
  // Bytes of body buffers kept for reuse while no object holds them (see body_buffers.h).
  size_t kept_buffer_bytes = size_t{256} << 20;
  // Keep no record of each request, only their count, and answer a GET of kRequestCountPath
  // with that count: for benchmarks, whose runs would otherwise pile up every request they
  // make in the store's memory.
  bool count_requests_only = false;
};

// No bucket's name holds an underscore, so no object request can take this path.
inline constexpr char kRequestCountPath[] = "/_request-count";

// The project's stand-in for the yot object store: serves the object operations of the
// migration over real HTTP on 127.0.0.1, verifying every signature and Content-Md5, and lets
// tests inject failures and inspect what arrived.
class FakeYotStore {
 public:
  explicit FakeYotStore(FakeYotStoreOptions options = {});
  ~FakeYotStore();
  FakeYotStore(const FakeYotStore&) = delete;
  FakeYotStore& operator=(const FakeYotStore&) = delete;

  platform::Result<void> Start();
  void Stop();
  int port() const { return port_; }
  // "127.0.0.1:<port>", an endpoint that routes path style.
  std::string Endpoint() const;
  // "<region>.<service domain>:<port>", an endpoint that routes by virtual host; the client
  // must resolve the names to 127.0.0.1.
  std::string ServiceEndpoint(const std::string& region = "bj") const;

  void AddCredentials(const std::string& access_key, const std::string& secret_key,
                      const std::string& session_token = "");
  void AddBucket(const std::string& bucket);
  // A bucket of another account: it exists, but every request to it is refused with 403, and
  // its heads tell its type ("namespace" for a namespace bucket).
  void AddForeignBucket(const std::string& bucket, const std::string& type);
  void SetBucketType(const std::string& bucket, const std::string& type);
  // A custom domain whose requests address `bucket` with the object in the path.
  void AddCustomDomain(const std::string& host, const std::string& bucket);
  // Unix seconds for signature expiry and last-modified times; the system clock by default.
  void SetClock(std::function<int64_t()> unix_seconds);

  void PutObject(const std::string& bucket, const std::string& key, StoredObject object);
  std::optional<StoredObject> GetObject(const std::string& bucket, const std::string& key) const;
  UploadSnapshot Upload(const std::string& upload_id) const;
  std::vector<std::string> UploadIds() const;

  void AddFault(Fault fault);
  void ClearFaults();
  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // Requests served since the start, those cut off included.
  uint64_t RequestCount() const { return next_request_ - 1; }

 private:
  struct Target;
  void Serve(const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader* reader);
  void Dispatch(const httplib::Request& req, const Target& target, RequestBody& body, httplib::Response& res);
  Target Resolve(const httplib::Request& req) const;
  int64_t Now() const;

  void ServeGet(const httplib::Request& req, const Target& t, httplib::Response& res);
  void ServeAcl(const httplib::Request& req, const Target& t, httplib::Response& res);
  void ServePut(const httplib::Request& req, const Target& t, RequestBody& body, httplib::Response& res);
  void ServeInitiate(const httplib::Request& req, const Target& t, httplib::Response& res);
  void ServePart(const httplib::Request& req, const Target& t, RequestBody& body, httplib::Response& res);
  void ServeComplete(const httplib::Request& req, const Target& t, const std::string& body,
                     httplib::Response& res);
  void ServeAbort(const httplib::Request& req, const Target& t, httplib::Response& res);
  // Applies a fault's truncated or chunked body to an answer that streams one.
  static void ReshapeBody(const Fault& fault, httplib::Response& res);
  void WriteError(const httplib::Request& req, httplib::Response& res, const StoreError& error);
  // Writes the refusal of a request server that returns one, if it did.
  void Answer(const httplib::Request& req, httplib::Response& res,
              const std::optional<StoreError>& refusal);

  FakeYotStoreOptions options_;
  LoopbackHttpServer server_;
  int port_ = 0;
  BodyBuffers buffers_;
  YotBuckets buckets_;
  BucketSettings bucket_settings_;
  FaultPlan faults_;
  V1Verifier verifier_;

  mutable std::mutex mu_;  // guards the fields below
  std::function<int64_t()> clock_;
  std::map<std::string, std::string> custom_domains_;
  std::vector<RecordedRequest> requests_;
  std::atomic<uint64_t> next_request_{1};
};

}  // namespace fakes
