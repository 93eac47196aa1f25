/*
 * Times the copying of a workload's objects. Each object is either fetched from the source and
 * discarded, or its GET body is streamed straight into a signed PUT to the store, with a multipart
 * upload used above block_size. ForEachObject runs `connections` threads that take object indices
 * from a shared counter, stops handing out work after the first failure, ends the process if
 * anything failed, and otherwise returns bytes per second. Signed signs a request with the nuv SDK
 * signer and moves its URI, query and headers onto a request for the shared transport_. Call sends
 * small bodies and returns the answer's text.
 */
#include "bench/http_copier.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/interleave.h"
#include "nuv-sdk/auth/sign_options.h"
#include "nuv-sdk/http/request.h"

namespace bench {
namespace {

// The body of one answer passed on as the body of the next request.
class ForwardStream final : public platform::http::ByteStream {
 public:
  // Holds only a reference, so the source response must outlive the request that reads from it; in
  // Forward it does.
  explicit ForwardStream(platform::http::ByteStream& from) : from_(from) {}
  platform::Result<size_t> Read(char* dst, size_t n) override { return from_.Read(dst, n); }

 private:
  platform::http::ByteStream& from_;
};

// A small request body held in memory.
class StringStream final : public platform::http::ByteStream {
 public:
  explicit StringStream(const std::string& text) : text_(text) {}
  platform::Result<size_t> Read(char* dst, size_t n) override {
    // Returns 0 once at_ reaches the end, which ends the body. The string is referenced, not
    // copied, so the caller's string must outlive the stream.
    const size_t count = std::min(n, text_.size() - at_);
    std::memcpy(dst, text_.data() + at_, count);
    at_ += count;
    return count;
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
};

bool Drain(platform::http::ByteStream& body) {
  // Each thread reuses one 64 KiB buffer; whatever is read into it is thrown away.
  static thread_local std::vector<char> scratch(1 << 16);
  while (true) {
    auto n = body.Read(scratch.data(), scratch.size());
    // A read error reports failure; a read of 0 bytes is the end of the body.
    if (!n) return false;
    if (*n == 0) return true;
  }
}

}  // namespace

HttpCopier::HttpCopier(CopierSettings settings)
    : settings_(std::move(settings)),
      transport_(platform::http::TransportOptions{.max_idle_conns_per_host = settings_.concurrency * 2}),
      credentials_(*nuv::auth::NewNuvCredentials(settings_.ak, settings_.sk)) {}

// A count of 0 or less falls back to the configured concurrency.
double HttpCopier::Run(const Workload& workload, bool put, int connections) {
  return ForEachObject(workload, connections > 0 ? connections : settings_.concurrency,
                       [&](int i) { return CopyOne(workload.ObjectName(i), workload.size, put); });
}

double HttpCopier::PutFromMemory(const Workload& workload, int connections) {
  // Every thread reads the same buffer, each through its own StringStream with its own position.
  memory_body_.resize(static_cast<size_t>(workload.size), 'm');
  return ForEachObject(workload, connections, [&](int i) {
    StringStream body(memory_body_);
    platform::http::Request request = Signed("PUT", workload.ObjectName(i), {}, workload.size);
    request.body = &body;
    auto stored = transport_.RoundTrip(request);
    if (!stored || stored->status_code != 200) {
      std::fprintf(stderr, "PUT %s: %s\n", workload.ObjectName(i).c_str(),
                   stored ? stored->status_text.c_str() : stored.error().Message().c_str());
      return false;
    }
    return Drain(*stored->body);
  });
}

void HttpCopier::Remove(const Workload& workload) {
  // Only the deletions matter here, so the throughput figure is dropped.
  ForEachObject(workload, settings_.concurrency,
                [&](int i) { return Call("DELETE", workload.ObjectName(i), {}, "").has_value(); });
}

double HttpCopier::ForEachObject(const Workload& workload, int connections, const std::function<bool(int)>& one) {
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const double start = NowSeconds();
  std::vector<std::thread> threads;
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&] {
      // fetch_add gives each index to exactly one thread, and indices past count end the loop.
      // After a failure, no thread takes a new index, but copies already in progress still finish.
      for (int i; (i = next.fetch_add(1)) < workload.count && !failed;) {
        if (!one(i)) failed = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double elapsed = NowSeconds() - start;
  // This runs only after every thread has joined, so the function returns only when every object
  // succeeded.
  if (failed) std::exit(1);
  // For example, 100 objects of 1048576 bytes in 2 s give 52428800 bytes per second.
  return static_cast<double>(workload.count) * static_cast<double>(workload.size) / elapsed;
}

bool HttpCopier::CopyOne(const std::string& name, int64_t size, bool put) {
  if (!put) {
    platform::http::Request get;
    get.url = settings_.source + "/" + name;
    auto source = transport_.RoundTrip(get);
    if (!source || source->status_code != 200) {
      std::fprintf(stderr, "GET %s: %s\n", name.c_str(),
                   source ? source->status_text.c_str() : source.error().Message().c_str());
      return false;
    }
    return Drain(*source->body);
  }
  // An object exactly block_size long still goes up in a single PUT.
  if (size > settings_.block_size) return CopyInParts(name, size);
  return Forward(name, "", size, "PUT", {}, nullptr);
}

bool HttpCopier::CopyInParts(const std::string& name, int64_t size) {
  const auto initiated = Call("POST", name, {{"uploads", ""}}, "");
  if (!initiated) return false;
  // Parsing without exceptions gives a discarded value on malformed text, which fails the
  // is_object check.
  const auto doc = nlohmann::json::parse(*initiated, nullptr, false);
  if (!doc.is_object() || !doc.contains("uploadId")) return false;
  const std::string upload_id = doc["uploadId"].get<std::string>();

  // Ceiling division: size 10 and block 4 give 3 parts, and the last part is min(4, 10-8)=2 bytes,
  // with the range bytes=8-9.
  const int parts = static_cast<int>((size + settings_.block_size - 1) / settings_.block_size);
  std::vector<std::string> etags(parts);
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> uploaders;
  // No more uploader threads are started than there are parts.
  for (int t = 0; t < std::min(parts, settings_.part_concurrency); ++t) {
    uploaders.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < parts && !failed;) {
        const int64_t first = i * settings_.block_size;
        const int64_t length = std::min(settings_.block_size, size - first);
        const std::string range = "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1);
        // Part numbers start at 1. Only the thread that took index i writes etags[i], so the
        // vector needs no lock.
        if (!Forward(name, range, length, "PUT", {{"partNumber", std::to_string(i + 1)}, {"uploadId", upload_id}},
                     &etags[i])) {
          failed = true;
        }
      }
    });
  }
  for (auto& uploader : uploaders) uploader.join();
  if (failed) return false;
  nlohmann::json list = nlohmann::json::array();
  // The completion body lists the parts in order, each with the ETag its PUT returned.
  for (int i = 0; i < parts; ++i) list.push_back({{"partNumber", i + 1}, {"eTag", etags[i]}});
  return Call("POST", name, {{"uploadId", upload_id}}, nlohmann::json{{"parts", list}}.dump()).has_value();
}

platform::http::Request HttpCopier::Signed(const std::string& method, const std::string& name,
                                           const std::map<std::string, std::string>& params, int64_t length) {
  nuv::http::Request signing;
  signing.SetMethod(method);
  signing.SetUri("/" + settings_.bucket + "/" + name);
  signing.SetParams(params);
  signing.SetHeader("Host", settings_.store);
  if (length > 0) signing.SetHeader("Content-Length", std::to_string(length));
  signer_.Sign(signing, &credentials_, nuv::auth::DefaultSignOptions());

  platform::http::Request request;
  request.method = method;
  // The URL reuses the signed URI and query string, so the request sent matches the one that was
  // signed.
  request.url = "http://" + settings_.store + signing.Uri();
  const std::string query = signing.QueryString();
  if (!query.empty()) request.url += "?" + query;
  for (const auto& [header, value] : signing.Headers()) {
    // Host and Content-Length are left out of the header list; the length goes in content_length
    // instead.
    if (header != "Host" && header != "Content-Length") request.headers.emplace_back(header, value);
  }
  request.content_length = length;
  return request;
}

bool HttpCopier::Forward(const std::string& name, const std::string& range, int64_t length, const std::string& method,
                         const std::map<std::string, std::string>& params, std::string* etag) {
  platform::http::Request get;
  get.url = settings_.source + "/" + name;
  if (!range.empty()) get.headers.emplace_back("Range", range);
  auto source = transport_.RoundTrip(get);
  // A ranged GET for a part answers with 206, so 206 is accepted along with 200.
  if (!source || (source->status_code != 200 && source->status_code != 206)) {
    std::fprintf(stderr, "GET %s: %s\n", name.c_str(),
                 source ? source->status_text.c_str() : source.error().Message().c_str());
    return false;
  }
  // The PUT body is read directly from the GET response, so an object or part never has to be held
  // whole in memory.
  ForwardStream body(*source->body);
  platform::http::Request request = Signed(method, name, params, length);
  request.body = &body;
  auto stored = transport_.RoundTrip(request);
  if (!stored || stored->status_code != 200) {
    std::fprintf(stderr, "%s %s: %s\n", method.c_str(), name.c_str(),
                 stored ? stored->status_text.c_str() : stored.error().Message().c_str());
    return false;
  }
  if (etag) *etag = stored->headers.Get("ETag");
  // The store's answer is read to its end first, then the rest of the source body. If the first
  // read fails, the second is skipped.
  return Drain(*stored->body) && Drain(*source->body);
}

std::optional<std::string> HttpCopier::Call(const std::string& method, const std::string& name,
                                            const std::map<std::string, std::string>& params,
                                            const std::string& body) {
  StringStream stream(body);
  platform::http::Request request = Signed(method, name, params, static_cast<int64_t>(body.size()));
  // An empty body sends no body stream and a length of 0.
  if (!body.empty()) request.body = &stream;
  auto answer = transport_.RoundTrip(request);
  // Any 2xx status counts as success here, while Forward and PutFromMemory accept only 200 from
  // the store.
  if (!answer || answer->status_code / 100 != 2) {
    std::fprintf(stderr, "%s %s: %s\n", method.c_str(), name.c_str(),
                 answer ? answer->status_text.c_str() : answer.error().Message().c_str());
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  while (true) {
    auto n = answer->body->Read(buffer, sizeof buffer);
    // A read error while collecting the answer gives nullopt even though the status was 2xx.
    if (!n) return std::nullopt;
    if (*n == 0) return text;
    text.append(buffer, *n);
  }
}

}  // namespace bench
