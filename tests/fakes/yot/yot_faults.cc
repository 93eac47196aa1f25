/*
 * Builds injected faults for the fake store and hands them out one request at a time. Each static
 * factory returns a Fault with one effect set and every other field at its default, so times is 1
 * and delay 0. The On* matchers and Times() change that same object, so a chain narrows it before
 * FaultPlan::Add copies it in. FaultPlan keeps the faults in insertion order behind one mutex, and
 * Take gives each request the first fault that matches, spending one use of its count.
 */
#include "tests/fakes/yot/yot_faults.h"

#include <algorithm>

namespace fakes {

Fault Fault::Status(int status, std::string code, std::string message) {
  Fault f;
  f.status = status;
  f.code = std::move(code);
  f.message = std::move(message);
  return f;
}

Fault Fault::Delay(std::chrono::milliseconds delay) {
  Fault f;
  f.delay = delay;
  return f;
}

Fault Fault::Cut() {
  Fault f;
  f.cut_connection = true;
  return f;
}

Fault Fault::LoseAnswer() {
  Fault f;
  f.lose_answer = true;
  return f;
}

Fault Fault::Redirect(int status, std::string location) {
  Fault f;
  f.status = status;
  f.location = std::move(location);
  return f;
}

Fault Fault::TruncateBody(int64_t bytes) {
  Fault f;
  f.truncate_body_at = bytes;
  return f;
}

Fault Fault::Chunked() {
  Fault f;
  f.chunked = true;
  return f;
}

Fault Fault::RewriteBody(std::function<std::string(const std::string&)> rewrite) {
  Fault f;
  f.rewrite_body = std::move(rewrite);
  return f;
}

Fault Fault::AnswerHeader(std::string name, std::string value) {
  Fault f;
  f.answer_headers.emplace_back(std::move(name), std::move(value));
  return f;
}

Fault Fault::ExpireUpload() {
  Fault f;
  f.expire_upload = true;
  return f;
}

// Returning *this lets a chain such as Fault::Status(503,
// "ServiceUnavailable").OnMethod("PUT").Times(2) work on the factory's temporary, which lives
// until Add has taken its copy.
Fault& Fault::OnMethod(std::string method) {
  match.method = std::move(method);
  return *this;
}

Fault& Fault::OnBucket(std::string bucket) {
  match.bucket = std::move(bucket);
  return *this;
}

Fault& Fault::OnKey(std::string key) {
  match.key = std::move(key);
  return *this;
}

Fault& Fault::OnParam(std::string param) {
  match.param = std::move(param);
  return *this;
}

Fault& Fault::Times(int n) {
  times = n;
  return *this;
}

void FaultPlan::Add(Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

void FaultPlan::Clear() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::optional<Fault> FaultPlan::Take(const std::string& method, const std::string& bucket,
                                     const std::string& key,
                                     const std::vector<std::string>& params) {
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    const RequestMatch& m = it->match;
    // A field left empty matches any request; param only has to appear among the request's
    // parameter names, compared exactly.
    if ((!m.method.empty() && m.method != method) || (!m.bucket.empty() && m.bucket != bucket) ||
        (!m.key.empty() && m.key != key) ||
        (!m.param.empty() && std::find(params.begin(), params.end(), m.param) == params.end())) {
      continue;
    }
    // The copy is taken before the count drops, so the caller sees the count as it stood.
    Fault hit = *it;
    // A count of zero or below is never spent, so such a fault hits every match. With Times(2),
    // the first hit leaves 1 and the second reaches 0 and erases the fault. Returning at once
    // keeps the invalidated iterator unused.
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return hit;
  }
  return std::nullopt;
}

}  // namespace fakes
