#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "bench/workload.h"
#include "nuv-sdk/auth/credentials.h"
#include "nuv-sdk/auth/signer.h"
#include "platform/http/transport.h"

namespace bench {

struct CopierSettings {
  std::string source;  // http://host:port, the objects at /<name>
  std::string store;   // host:port of the fake yot store, path style
  std::string bucket;
  std::string ak, sk;
  int concurrency = 4;
  // Objects larger than this travel in parts of this size, `part_concurrency` at once,
  // each part a ranged GET streamed into one part upload.
  int64_t block_size = 8 << 20;
  int part_concurrency = 4;
};

// The least copy work over the project's transport: GET each object and stream its body
// into one signed PUT (or a multipart upload), `concurrency` objects at once over one
// connection pool; no task service, no checksums, no retries.
class HttpCopier {
 public:
  explicit HttpCopier(CopierSettings settings);

  // Bytes per second over the whole workload; copies when `put` is set, else only reads.
  // `connections` objects at once, 0 for the settings' concurrency. Ends the process on a
  // failed request.
  double Run(const Workload& workload, bool put, int connections = 0);
  // Bytes per second of single PUTs of the workload's objects from memory into the store,
  // `connections` at once, whatever their size.
  double PutFromMemory(const Workload& workload, int connections);
  // Deletes the workload's objects from the store, so that it gives their memory back.
  void Remove(const Workload& workload);

 private:
  // Runs `one` for each object of the workload on `connections` threads; bytes per second.
  double ForEachObject(const Workload& workload, int connections, const std::function<bool(int)>& one);
  bool CopyOne(const std::string& name, int64_t size, bool put);
  bool CopyInParts(const std::string& name, int64_t size);
  // GETs `range` ("" for the whole object) of the object and streams it into a signed
  // request to the store; the answer's body is returned in `answer` when asked for.
  bool Forward(const std::string& name, const std::string& range, int64_t length, const std::string& method,
               const std::map<std::string, std::string>& params, std::string* etag);
  // Sends a signed request with a small body to the store and returns the answer's body.
  std::optional<std::string> Call(const std::string& method, const std::string& name,
                                  const std::map<std::string, std::string>& params, const std::string& body);
  platform::http::Request Signed(const std::string& method, const std::string& name,
                                 const std::map<std::string, std::string>& params, int64_t length);

  CopierSettings settings_;
  std::string memory_body_;  // the body of PutFromMemory, made once
  platform::http::Transport transport_;
  nuv::auth::NuvCredentials credentials_;
  nuv::auth::NuvV1Signer signer_;
};

}  // namespace bench
