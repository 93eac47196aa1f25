#include "tests/fakes/agent_run/source_server.h"

#include "platform/query_escape.h"

namespace fakes {

SourceServer::SourceServer() {
  const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    std::string content;
    {
      std::lock_guard lock(mu_);
      ++requests_[req.path];
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      content = it->second;
    }
    res.status = 200;
    if (req.ranges.size() == 1) {
      const auto [first, last] = req.ranges[0];
      const auto size = static_cast<ssize_t>(content.size());
      const ssize_t from = first < 0 ? size - last : first;
      const ssize_t to = (first < 0 || last < 0 || last >= size) ? size - 1 : last;
      if (from < 0 || from > to) {
        res.status = 416;
        return;
      }
      res.status = 206;
      res.set_header("Content-Range",
                     "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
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
