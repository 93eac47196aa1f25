#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

// Which requests a fault hits; an empty field matches anything.
struct RequestMatch {
  std::string method;  // "PUT", "GET", ...
  std::string bucket;
  std::string key;
  std::string param;  // a query parameter the request must carry, e.g. "uploadId"
};

// What the store does to a matching request instead of (or before) serving it.
struct Fault {
  RequestMatch match;
  int times = 1;  // how many matching requests it hits; below 0 for all of them
  std::chrono::milliseconds delay{0};  // waited first, in every case
  int status = 0;                      // 0: serve normally after the delay
  std::string code;                    // error code of the JSON answer
  std::string message;
  std::string location;  // with a 3xx status: the redirect target
  bool cut_connection = false;
  // Served normally, but the connection is cut before the answer goes out: what a client sees
  // of an answer that came after it gave up waiting.
  bool lose_answer = false;
  // Served normally, but the body of the answer stops after this many bytes and the
  // connection is cut (below 0: the whole body).
  int64_t truncate_body_at = -1;
  // Served normally, with the body in chunked coding and no stated length.
  bool chunked = false;
  // Served normally, with an answer body held in memory (the JSON answers) passed through it.
  std::function<std::string(const std::string&)> rewrite_body;
  // The upload the request names ends first, as one the store let expire; then served.
  bool expire_upload = false;
  // Served normally, with these answer headers replaced (an empty value leaves one out).
  std::vector<std::pair<std::string, std::string>> answer_headers;

  // The usual shapes; narrow them with the matchers below and Times().
  static Fault Status(int status, std::string code, std::string message = "injected failure");
  static Fault Delay(std::chrono::milliseconds delay);
  static Fault Cut();
  static Fault LoseAnswer();
  static Fault Redirect(int status, std::string location);
  static Fault TruncateBody(int64_t bytes);
  static Fault Chunked();
  static Fault RewriteBody(std::function<std::string(const std::string&)> rewrite);
  static Fault AnswerHeader(std::string name, std::string value);
  static Fault ExpireUpload();
  Fault& OnMethod(std::string method);
  Fault& OnBucket(std::string bucket);
  Fault& OnKey(std::string key);
  Fault& OnParam(std::string param);
  Fault& Times(int n);
};

// The faults still to be served, matched in the order they were added.
class FaultPlan {
 public:
  void Add(Fault fault);
  void Clear();
  // The first fault matching the request, with its count spent; none when nothing matches.
  std::optional<Fault> Take(const std::string& method, const std::string& bucket,
                            const std::string& key, const std::vector<std::string>& params);

 private:
  std::mutex mu_;
  std::vector<Fault> faults_;
};

}  // namespace fakes
