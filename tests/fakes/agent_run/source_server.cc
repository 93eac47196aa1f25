/*
 * Serves stored bytes over HTTP on loopback through one catch-all GET handler, and answers 404 for
 * paths never Put. Each request is counted and may be held back by a per-path delay. A request for
 * a stored path may also take the first matching queued fault. All of this is read and updated
 * under mu_, and the sleeping and body building happen after the lock is released. A fault can
 * swap the bytes, make a Range header be ignored, or hand the body to a content provider that
 * pauses or drops the connection partway.
 */
#include "tests/fakes/agent_run/source_server.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "platform/query_escape.h"

namespace fakes {
namespace {

// A single "bytes=first-last" range (either end may be missing) as inclusive offsets into a
// body of size bytes; nothing when the header asks for no single range.
std::optional<std::pair<int64_t, int64_t>> ParseRange(const std::string& header, int64_t size) {
  // Only a single "bytes=" range is accepted. An empty header or a list with a comma gets nothing,
  // so the caller answers 200 with the whole body. On a 1000-byte body, "bytes=-100" gives
  // 900..999, "bytes=500-" gives 500..999 and "bytes=10-5000" is clamped to 10..999. "bytes=1200-"
  // gives 1200..999, which the caller answers with 416.
  if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return std::nullopt;
  const std::string spec = header.substr(6);
  const auto dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string first = spec.substr(0, dash), last = spec.substr(dash + 1);
  if (first.empty()) {
    if (last.empty()) return std::nullopt;
    // If the suffix is longer than the body, the max with 0 starts the range at 0. For example,
    // "bytes=-5000" on 1000 bytes gives 0..999.
    return std::pair<int64_t, int64_t>{std::max<int64_t>(0, size - static_cast<int64_t>(std::stoll(last))), size - 1};
  }
  const int64_t to = last.empty() ? size - 1 : std::min<int64_t>(std::stoll(last), size - 1);
  return std::pair<int64_t, int64_t>{std::stoll(first), to};
}

}  // namespace

SourceServer::SourceServer() {
  // The file content, delay and fault are copied under mu_, then used without it. That way a delay
  // or stall blocks neither other requests nor the test's own calls.
  const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    std::string content;
    std::chrono::milliseconds delay{0};
    std::optional<SourceFault> fault;
    {
      std::lock_guard lock(mu_);
      // The count rises before the 404 check, so requests for missing paths are counted too.
      ++requests_[req.path];
      if (auto d = delays_.find(req.path); d != delays_.end()) delay = d->second;
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      content = it->second;
      // A fault is taken only for a stored path, so a 404 uses up neither its after nor its times.
      fault = TakeFaultLocked(req.path);
    }
    if (delay.count() > 0) server_.SleepUnlessStopped(delay);
    // A kServe fault swaps the bytes before the Range parse. Ranges and Content-Range are then
    // computed over the replacement and its size.
    if (fault && fault->kind == SourceFault::Kind::kServe) content = fault->content;
    res.status = 200;
    const bool honourRange = !(fault && fault->kind == SourceFault::Kind::kIgnoreRange);
    if (auto range = ParseRange(req.get_header_value("Range"), static_cast<int64_t>(content.size()));
        range && honourRange) {
      const auto [from, to] = *range;
      // from exceeds to when the start lies past the last byte, or on an empty body, where size -
      // 1 is -1.
      if (from > to) {
        res.status = 416;
        return;
      }
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                          std::to_string(content.size()));
      // For example, 500..999 takes substr(500, 500) and is sent with Content-Range "bytes
      // 500-999/1000".
      content = content.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1));
    }
    res.set_header("Last-Modified", "Mon, 07 Dec 2026 10:00:00 GMT");
    // A stall or cut's at is counted within the bytes sent, that is, after any range cut.
    if (fault && (fault->kind == SourceFault::Kind::kStall || fault->kind == SourceFault::Kind::kCut)) {
      SetFaultedBody(res, std::move(content), *fault);
    } else {
      res.set_content(std::move(content), "application/octet-stream");
    }
  };
  server_.Get(".*", serve);
}

SourceServer::~SourceServer() { Stop(); }

platform::Result<void> SourceServer::Start() {
  // Port 0 asks for any free port, and a negative result means listening failed. Url reads port_,
  // so it is only meaningful after Start succeeds.
  port_ = server_.Start(0);
  if (port_ < 0) return platform::Fail("source server: cannot listen on 127.0.0.1");
  return {};
}

void SourceServer::Stop() { server_.Stop(); }

void SourceServer::Put(const std::string& path, std::string content) {
  std::lock_guard lock(mu_);
  files_[path] = std::move(content);
}

std::string SourceServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void SourceServer::Delay(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  delays_[path] = delay;
}

void SourceServer::AddFault(SourceFault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

// Faults are walked in the order added, and one with times 0 is spent and skipped. While a
// matching fault still counts down after, the request decrements it and goes on to later faults
// for the same path. A negative times is never decremented, so that fault applies to every later
// request. A copy is returned, so the stored counts stay separate from the request's use of it.
std::optional<SourceFault> SourceServer::TakeFaultLocked(const std::string& path) {
  for (SourceFault& fault : faults_) {
    if (fault.path != path || fault.times == 0) continue;
    if (fault.after > 0) {
      --fault.after;
      continue;
    }
    if (fault.times > 0) --fault.times;
    return fault;
  }
  return std::nullopt;
}

void SourceServer::SetFaultedBody(httplib::Response& res, std::string content, const SourceFault& fault) {
  auto body = std::make_shared<const std::string>(std::move(content));
  // at is clamped to 0..size. The shared_ptr keeps the bytes alive in the provider after this
  // handler returns.
  const auto at = static_cast<size_t>(std::clamp<int64_t>(fault.at, 0, static_cast<int64_t>(body->size())));
  res.set_content_provider(
      body->size(), "application/octet-stream",
      [this, body, at, cut = fault.kind == SourceFault::Kind::kCut, pause = fault.pause](
          size_t offset, size_t length, httplib::DataSink& sink) {
        // A write before at stops exactly at at, so the next call starts there. For example, with
        // at 100, the first call writes bytes 0..99 and the call at offset 100 cuts or pauses.
        // Writes from at onward run to the end of the body.
        if (offset == at) {
          if (cut) return false;  // the library then drops the connection
          server_.SleepUnlessStopped(pause);
        }
        const size_t end = offset < at ? at : body->size();
        return sink.write(body->data() + offset, std::min(length, end - offset));
      });
}

// A path never requested gives 0.
int SourceServer::Requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

SourceFault SourceFault::Stall(std::string path, int64_t at, std::chrono::milliseconds pause) {
  SourceFault f;
  f.kind = Kind::kStall;
  f.path = std::move(path);
  f.at = at;
  f.pause = pause;
  return f;
}

SourceFault SourceFault::Cut(std::string path, int64_t at) {
  SourceFault f;
  f.kind = Kind::kCut;
  f.path = std::move(path);
  f.at = at;
  return f;
}

SourceFault SourceFault::Serve(std::string path, std::string content) {
  SourceFault f;
  f.kind = Kind::kServe;
  f.path = std::move(path);
  f.content = std::move(content);
  return f;
}

SourceFault SourceFault::IgnoreRange(std::string path) {
  SourceFault f;
  f.kind = Kind::kIgnoreRange;
  f.path = std::move(path);
  return f;
}

// Returns *this so the setters chain, as in SourceFault::Cut("/a", 10).After(1).Times(2).
SourceFault& SourceFault::After(int n) {
  after = n;
  return *this;
}

// A value below 0 makes the fault apply to every request once after is spent.
SourceFault& SourceFault::Times(int n) {
  times = n;
  return *this;
}

// The fields are joined by single spaces. The destination name is appended only when not empty;
// for example, ("a", "STANDARD", 3) gives the escaped "a" followed by " STANDARD 3\n".
std::string SliceLine(const std::string& name, const std::string& storageClass, int64_t size,
                      const std::string& dstName) {
  std::string line = platform::QueryEscape(name) + " " + storageClass + " " + std::to_string(size);
  if (!dstName.empty()) line += " " + platform::QueryEscape(dstName);
  return line + "\n";
}

}  // namespace fakes
