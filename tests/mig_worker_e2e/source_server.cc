/*
 * Serves SourceObjects over HTTP on the loopback, each misbehaving as its fields ask. Put stores
 * objects by path under mu_. For each request Serve counts the GET, uses up one cutBodies credit
 * and copies the object under the lock, then answers outside it with the whole body or a range,
 * with or without a length. gets reads the count.
 */
#include "tests/mig_worker_e2e/source_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace worker::testing {

namespace {

// "bytes=a-b" → [a, b]; false for anything else.
bool ParseRange(const std::string& header, size_t size, size_t& first, size_t& last) {
  unsigned long long a = 0, b = 0;
  // Not two numbers, a reversed range or a start past the end are refused. "bytes=5-" gives one
  // number, so it is refused and the whole object is sent with 200.
  if (std::sscanf(header.c_str(), "bytes=%llu-%llu", &a, &b) != 2 || a > b || a >= size) return false;
  first = a;
  // The end is clamped: size 10 with "bytes=4-20" gives first 4, last 9.
  last = std::min<size_t>(b, size - 1);
  return true;
}

}  // namespace

SourceServer::SourceServer() {
  // The pattern matches every path, so unknown paths also reach Serve and get 404.
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
}

void SourceServer::Start() {
  // Port 0 lets the server pick a free port; ASSERT_GT ends only this void function, not the test.
  port_ = server_.Start(0);
  ASSERT_GT(port_, 0);
}

void SourceServer::Stop() { server_.Stop(); }

void SourceServer::Put(const std::string& path, SourceObject object) {
  std::lock_guard lock(mu_);
  // Putting a path again also resets its GET count to zero.
  objects_[path] = Entry{std::move(object), 0};
}

std::string SourceServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int SourceServer::gets(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = objects_.find(path);
  return it == objects_.end() ? 0 : it->second.gets;
}

void SourceServer::Serve(const httplib::Request& req, httplib::Response& res) {
  SourceObject object;
  bool look = false;
  bool cut = false;
  {
    std::lock_guard lock(mu_);
    auto it = objects_.find(req.path);
    if (it == objects_.end()) {
      res.status = 404;
      return;
    }
    // Only a path's first GET counts as the look, so lookDelay delays that one answer alone.
    look = it->second.gets++ == 0;
    if (it->second.object.cutBodies > 0) {
      --it->second.object.cutBodies;
      cut = true;
    }
    // The copy lets the answer be built without the lock; the decremented cutBodies stays in the
    // map.
    object = it->second.object;
  }
  // Sleeping outside the lock keeps other requests from waiting on this one.
  if (look) std::this_thread::sleep_for(object.lookDelay);
  if (!object.lastModified.empty()) res.set_header("Last-Modified", object.lastModified);

  size_t first = 0;
  // For empty data last is 0, but the body below is empty, so nothing is read past the end.
  size_t last = object.data.empty() ? 0 : object.data.size() - 1;
  res.status = 200;
  // With ignoreRange, or a Range that does not parse, the answer stays 200 with the whole object.
  if (req.has_header("Range") && !object.ignoreRange && ParseRange(req.get_header_value("Range"), object.data.size(), first, last)) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                        std::to_string(object.data.size()));
  }
  // For "abcdefghij" and "bytes=2-4" the body is "cde" and Content-Range is "bytes 2-4/10".
  auto bytes = std::make_shared<std::string>(object.data.empty() ? "" : object.data.substr(first, last - first + 1));
  if (object.noLength) {
    // Chunked mode sends whatever is left from offset in one write, then ends the body.
    res.set_chunked_content_provider("application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
      if (offset < bytes->size()) sink.write(bytes->data() + offset, bytes->size() - offset);
      sink.done();
      return true;
    });
    return;
  }
  res.set_content_provider(bytes->size(), "application/octet-stream",
                           [bytes, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                             if (cut) {
                               // Half of the declared length is sent: a 10-byte body stops after 5
                               // bytes.
                               sink.write(bytes->data(), bytes->size() / 2);
                               return false;  // drops the connection mid-body
                             }
                             sink.write(bytes->data() + offset, length);
                             return true;
                           });
}

}  // namespace worker::testing
