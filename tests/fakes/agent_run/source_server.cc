#include "tests/fakes/agent_run/source_server.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/query_escape.h"

namespace fakes {
namespace {

// A single "bytes=first-last" range (either end may be missing) as inclusive offsets into a
// body of size bytes; nothing when the header asks for no single range.
std::optional<std::pair<int64_t, int64_t>> ParseRange(const std::string& header, int64_t size) {
  if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return std::nullopt;
  const std::string spec = header.substr(6);
  const auto dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string first = spec.substr(0, dash), last = spec.substr(dash + 1);
  if (first.empty()) {
    if (last.empty()) return std::nullopt;
    return std::pair<int64_t, int64_t>{std::max<int64_t>(0, size - static_cast<int64_t>(std::stoll(last))), size - 1};
  }
  const int64_t to = last.empty() ? size - 1 : std::min<int64_t>(std::stoll(last), size - 1);
  return std::pair<int64_t, int64_t>{std::stoll(first), to};
}

}  // namespace

SourceServer::SourceServer() {
  const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    std::string content;
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mu_);
      ++requests_[req.path];
      if (auto d = delays_.find(req.path); d != delays_.end()) delay = d->second;
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      content = it->second;
    }
    if (delay.count() > 0) server_.SleepUnlessStopped(delay);
    res.status = 200;
    if (auto range = ParseRange(req.get_header_value("Range"), static_cast<int64_t>(content.size()))) {
      const auto [from, to] = *range;
      if (from > to) {
        res.status = 416;
        return;
      }
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                          std::to_string(content.size()));
      content = content.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1));
    }
    res.set_header("Last-Modified", "Mon, 07 Dec 2026 10:00:00 GMT");
    res.set_content(std::move(content), "application/octet-stream");
  };
  server_.Get(".*", serve);
}

SourceServer::~SourceServer() { Stop(); }

platform::Result<void> SourceServer::Start() {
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

int SourceServer::Requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

std::string SliceLine(const std::string& name, const std::string& storageClass, int64_t size,
                      const std::string& dstName) {
  std::string line = platform::QueryEscape(name) + " " + storageClass + " " + std::to_string(size);
  if (!dstName.empty()) line += " " + platform::QueryEscape(dstName);
  return line + "\n";
}

}  // namespace fakes
