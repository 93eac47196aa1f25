/*
 * FakeYotStore is an HTTP fake of the object store: every method and path is routed to Serve.
 * Serve resolves the bucket and key from the host or path, reads the body, and lets a matching
 * Fault delay, cut, redirect, fail or reshape the exchange. It then records the request. Dispatch
 * checks the signature and Content-Md5 and then routes to the bucket handler, the object extras or
 * the object handlers here. Object data lives in buckets_, whose buffers come from buffers_. mu_
 * guards the clock, custom domains and request records, while test methods can seed buckets and
 * objects directly.
 */
#include "tests/fakes/yot/fake_yot_store.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <ctime>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "tests/fakes/yot/bucket_requests.h"
#include "tests/fakes/yot/object_attributes.h"
#include "tests/fakes/yot/object_extras.h"
#include "tests/fakes/yot/object_writes.h"
#include "tests/fakes/yot/part_copy.h"
#include "tests/fakes/yot/s3_compat.h"

namespace fakes {
namespace {

// Query parameters of a get that override an answer header.
const std::map<std::string, std::string> kResponseOverrides = {
    {"responseContentDisposition", "Content-Disposition"},
    {"responseContentType", "Content-Type"},
    {"responseContentLanguage", "Content-Language"},
    {"responseExpires", "Expires"},
    {"responseCacheControl", "Cache-Control"},
    {"responseContentEncoding", "Content-Encoding"}};
// Carries the error code from the answer writer to the request record; never sent.
constexpr char kErrorCodeHeader[] = "x-fake-error-code";

// -1 marks a character that is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Plain RFC 3986 percent-decoding; '+' stays '+'.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs two hex digits after '%'. An incomplete or non-hex escape such as "%4G" or a trailing
    // "%4" is copied literally.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
        HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits on '&' and then at the first '='. Empty items are skipped, and a bare key gets an empty
// value, so "acl&maxKeys=5" gives {acl,""} and {maxKeys,"5"}. Repeated keys are all kept in order.
QueryParams ParseQuery(std::string_view query) {
  QueryParams params;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    if (!item.empty()) {
      const auto eq = item.find('=');
      params.emplace_back(PercentDecode(item.substr(0, eq)),
                          eq == std::string_view::npos ? "" : PercentDecode(item.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

std::string HttpDate(int64_t seconds) { return UtcText(seconds, "%a, %d %b %Y %H:%M:%S GMT"); }

bool IsBase64Md5(const std::string& text) {
  // 24 characters ending in "==" with 22 Base64 characters before them is the shape of a
  // Base64-encoded 16-byte digest. It only chooses between the two digest error codes.
  if (text.size() != 24 || !text.ends_with("==")) return false;
  return std::all_of(text.begin(), text.end() - 2, [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '/';
  });
}

std::string HeaderOf(const httplib::Request& req, const char* name) {
  return req.get_header_value(name);
}

// Parses "bytes=a-b", "bytes=a-" and "bytes=-n" against an object of `size` bytes into an
// inclusive [first, last]; false when the range cannot be served.
bool ParseRange(const std::string& header, int64_t size, int64_t& first, int64_t& last) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return false;
  const std::string spec = header.substr(kUnit.size());
  const auto dash = spec.find('-');
  // Multiple ranges are refused.
  if (dash == std::string::npos || spec.find(',') != std::string::npos) return false;
  const std::string a = spec.substr(0, dash);
  const std::string b = spec.substr(dash + 1);
  auto digits = [](const std::string& s) {
    // Under 19 digits always fits in int64 for stoll.
    return !s.empty() && s.size() < 19 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  if (a.empty()) {
    // Suffix form: "bytes=-100" on a 40-byte object gives [0, 39]. "-0" and any suffix on an empty
    // object are refused.
    if (!digits(b) || std::stoll(b) == 0 || size == 0) return false;
    first = std::max<int64_t>(0, size - std::stoll(b));
    last = size - 1;
    return true;
  }
  if (!digits(a) || (!b.empty() && !digits(b))) return false;
  first = std::stoll(a);
  // An end past the object is clipped: "bytes=10-999" on 50 bytes gives [10, 49].
  last = b.empty() ? size - 1 : std::min<int64_t>(std::stoll(b), size - 1);
  // A start at or past the end is refused, as is a reversed range like "bytes=5-3". On an empty
  // object "bytes=0-" fails because 0 is not below 0.
  return first < size && first <= last;
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return headers.count(name) > 0;
}

bool RecordedRequest::HasParam(const std::string& name) const {
  return FindQueryParam(query, name) != nullptr;
}

std::string RecordedRequest::Param(const std::string& name) const {
  const std::string* v = FindQueryParam(query, name);
  return v ? *v : "";
}

// `path` is the percent-decoded path. `bucket` and `key` are filled by Resolve, with an empty key
// meaning a bucket or account request.
struct FakeYotStore::Target {
  std::string path;
  QueryParams query;
  std::string bucket;
  std::string key;
};

// buckets_ receives buffers_. The verifier is handed a function calling Now, so it reads whatever
// clock SetClock installs.
FakeYotStore::FakeYotStore(FakeYotStoreOptions options)
    : options_(std::move(options)),
      buffers_(options_.kept_buffer_bytes),
      buckets_(buffers_),
      verifier_([this] { return Now(); }) {
  // Default clock: real Unix seconds.
  clock_ = [] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
  };
  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    Serve(req, res, nullptr);
  };
  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) { Serve(req, res, &reader); };
  // Registered before the catch-all routes so the count path is not answered as a bucket request.
  if (options_.count_requests_only) {
    server_.Get(kRequestCountPath, [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::to_string(RequestCount()), "text/plain");
    });
  }
  // Every path, also one whose decoded object name holds CR or LF, which "." does not match.
  constexpr const char* kAnyPath = "[\\s\\S]*";
  server_.Get(kAnyPath, plain);
  server_.Put(kAnyPath, with_body);
  server_.Post(kAnyPath, with_body);
  server_.Delete(kAnyPath, with_body);
}

FakeYotStore::~FakeYotStore() { Stop(); }

platform::Result<void> FakeYotStore::Start() {
  port_ = server_.Start(options_.port);
  // A non-positive port from the server means it could not listen.
  if (port_ <= 0) return platform::Fail("fake yot store: cannot listen on 127.0.0.1");
  return {};
}

void FakeYotStore::Stop() { server_.Stop(); }

std::string FakeYotStore::Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

std::string FakeYotStore::ServiceEndpoint(const std::string& region) const {
  return region + "." + options_.service_domain + ":" + std::to_string(port_);
}

void FakeYotStore::AddCredentials(const std::string& access_key, const std::string& secret_key,
                                  const std::string& session_token) {
  verifier_.AddCredential(access_key, secret_key, session_token);
}

void FakeYotStore::AddBucket(const std::string& bucket) {
  buckets_.AddBucket(bucket);
  // Records a profile as well, so the account listing reports a creation date.
  bucket_settings_.Created(bucket, Now());
}

void FakeYotStore::AddForeignBucket(const std::string& bucket, const std::string& type) {
  // Only the profile is set; the bucket never enters buckets_. Every request to it is refused with
  // 403 before any existence check.
  bucket_settings_.SetForeign(bucket, type);
}

void FakeYotStore::SetBucketType(const std::string& bucket, const std::string& type) {
  bucket_settings_.SetType(bucket, type);
}

void FakeYotStore::AddCustomDomain(const std::string& host, const std::string& bucket) {
  std::lock_guard lock(mu_);
  // Lowercased to match the lowercased Host that Resolve looks up.
  custom_domains_[AsciiLower(host)] = bucket;
}

void FakeYotStore::SetClock(std::function<int64_t()> unix_seconds) {
  std::lock_guard lock(mu_);
  clock_ = std::move(unix_seconds);
}

int64_t FakeYotStore::Now() const {
  std::lock_guard lock(mu_);
  // Read under mu_ so a concurrent SetClock swaps the whole function rather than racing with a
  // call.
  return clock_();
}

void FakeYotStore::PutObject(const std::string& bucket, const std::string& key,
                             StoredObject object) {
  // Fills the ETag and time only when the caller left them empty or zero.
  if (object.etag.empty()) object.etag = Md5HexOf(object.data.str());
  if (object.last_modified == 0) object.last_modified = Now();
  buckets_.Put(bucket, key, std::move(object));
}

std::optional<StoredObject> FakeYotStore::GetObject(const std::string& bucket,
                                                    const std::string& key) const {
  return buckets_.Get(bucket, key);
}

UploadSnapshot FakeYotStore::Upload(const std::string& upload_id) const {
  return buckets_.Upload(upload_id);
}

std::vector<std::string> FakeYotStore::UploadIds() const { return buckets_.UploadIds(); }

void FakeYotStore::AddFault(Fault fault) { faults_.Add(std::move(fault)); }

void FakeYotStore::ClearFaults() { faults_.Clear(); }

std::vector<RecordedRequest> FakeYotStore::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeYotStore::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// Resolution order: a registered custom domain, then a virtual-host name, then path style. A host
// with exactly three dots ending in "." plus service_domain names the bucket by its first label.
// For example "photos.r1.d1.d2:9000", with service_domain "d1.d2", has its port stripped and gives
// bucket "photos".
FakeYotStore::Target FakeYotStore::Resolve(const httplib::Request& req) const {
  Target t;
  const auto question = req.target.find('?');
  // Decoding comes before splitting, so an encoded "%2F" in a key becomes a real '/' and path
  // style splits at the first one.
  t.path = PercentDecode(std::string_view(req.target).substr(0, question));
  if (question != std::string::npos) t.query = ParseQuery(req.target.substr(question + 1));

  std::string host = AsciiLower(req.get_header_value("Host"));
  host = host.substr(0, host.find(':'));
  const std::string object_path = t.path.empty() ? "" : t.path.substr(1);
  {
    std::lock_guard lock(mu_);
    const auto custom = custom_domains_.find(host);
    if (custom != custom_domains_.end()) {
      t.bucket = custom->second;
      t.key = object_path;
      return t;
    }
  }
  const std::string suffix = "." + options_.service_domain;
  const auto dots = std::count(host.begin(), host.end(), '.');
  if (dots == 3 && host.ends_with(suffix)) {
    t.bucket = host.substr(0, host.find('.'));
    t.key = object_path;
    return t;
  }
  // "/b/x/y" gives bucket "b" and key "x/y", "/b" gives key "", and "/" gives an empty bucket,
  // which is an account request.
  const auto slash = object_path.find('/');
  t.bucket = object_path.substr(0, slash);
  t.key = slash == std::string::npos ? "" : object_path.substr(slash + 1);
  return t;
}

void FakeYotStore::Serve(const httplib::Request& decoded, httplib::Response& res,
                         const httplib::ContentReader* reader) {
  // The copy's headers are replaced with LoopbackHttpServer::CurrentRawHeaders, and those are what
  // verification and the record see.
  httplib::Request req = decoded;
  req.headers = LoopbackHttpServer::CurrentRawHeaders();
  const Target target = Resolve(req);
  RecordedRequest record;
  record.arrived = std::chrono::steady_clock::now();
  record.method = req.method;
  record.host = req.get_header_value("Host");
  record.target = req.target;
  record.path = target.path;
  record.query = target.query;
  record.headers = req.headers;
  record.bucket = target.bucket;
  record.key = target.key;

  // A part upload counts as in flight from the arrival of its head to its answer.
  const std::string* upload_id = FindQueryParam(target.query, "uploadId");
  // A part upload is a PUT carrying both uploadId and partNumber.
  const bool part_upload = req.method == "PUT" && upload_id && FindQueryParam(target.query, "partNumber");
  // Ends the in-flight mark on every return path, but only when BeginPart accepted it; otherwise
  // `buckets` is null and nothing is ended.
  struct PartInFlight {
    YotBuckets* buckets;
    std::string id;
    ~PartInFlight() {
      if (buckets) buckets->EndPart(id);
    }
  } in_flight{part_upload && buckets_.BeginPart(*upload_id) ? &buckets_ : nullptr,
              part_upload ? *upload_id : ""};

  // The body is read before faults are consulted, so a part's in-flight span covers its whole
  // transfer.
  RequestBody body = ReceiveBody(req, reader, buffers_);
  record.body_size = static_cast<int64_t>(body.bytes.size());
  // body_size is always recorded, but the bytes only when small enough.
  if (record.body_size <= RecordedRequest::kKeptBodyBytes) record.body = body.bytes;

  bool cut = false;
  std::vector<std::string> param_names;
  for (const auto& param : target.query) param_names.push_back(param.first);
  // A request whose body broke off is dropped as a store drops it: nothing of it is kept.
  const std::optional<Fault> fault =
      body.complete ? faults_.Take(req.method, target.bucket, target.key, param_names) : std::nullopt;
  if (fault && fault->delay.count() > 0) server_.SleepUnlessStopped(fault->delay);
  // Branch order: cut, redirect with the fault's Location, error status, or normal handling. A 3xx
  // status therefore never reaches WriteError.
  if (!body.complete || (fault && fault->cut_connection)) {
    LoopbackHttpServer::CutCurrentConnection();
    cut = true;
  } else if (fault && fault->status >= 300 && fault->status < 400) {
    res.status = fault->status;
    res.set_header("Location", fault->location);
  } else if (fault && fault->status != 0) {
    WriteError(req, res, StoreError{fault->status, fault->code, fault->message});
  } else {
    if (fault && fault->expire_upload) {
      // The upload is aborted before Dispatch so this very request finds it gone; the abort's own
      // refusal is ignored.
      if (const std::string* upload_id = FindQueryParam(target.query, "uploadId")) (void)buckets_.Abort(*upload_id);
    }
    Dispatch(req, target, body, res);
    if (fault) ReshapeBody(*fault, res);
    // The request is fully handled and the store changed, but the client gets no answer.
    if (fault && fault->lose_answer) {
      LoopbackHttpServer::CutCurrentConnection();
      cut = true;
    }
  }

  const std::string request_id = req.get_header_value("x-nuv-request-id");
  // Every request takes a serial, cut ones included. A request id sent by the client is echoed
  // instead of the generated one.
  const uint64_t serial = next_request_++;
  res.set_header("x-nuv-request-id",
                 request_id.empty() ? "fake-request-" + std::to_string(serial) : request_id);
  res.set_header("x-nuv-debug-id", "fake-debug-" + std::to_string(serial));

  // Status 0 marks a cut connection in the record.
  record.status = cut ? 0 : res.status;
  record.error_code = res.get_header_value(kErrorCodeHeader);
  // Removed so the internal code header never reaches the client.
  res.headers.erase(kErrorCodeHeader);
  record.answered = std::chrono::steady_clock::now();
  // In count-only mode no record is kept, so Requests stays empty.
  if (options_.count_requests_only) return;
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(record));
}

void FakeYotStore::ReshapeBody(const Fault& fault, httplib::Response& res) {
  // Each listed header is removed, and set again only when its value is non-empty, so an empty
  // value deletes it.
  for (const auto& [name, value] : fault.answer_headers) {
    res.headers.erase(name);
    if (!value.empty()) res.set_header(name, value);
  }
  // Body rewriting applies only to answers held in res.body. Streamed answers such as object reads
  // can only be truncated or chunked.
  if (fault.rewrite_body && !res.content_provider_) {
    res.body = fault.rewrite_body(res.body);
    return;
  }
  if (!res.content_provider_) return;
  httplib::ContentProvider inner = res.content_provider_;
  const size_t length = res.content_length_;
  // Content-Length is left as announced, so the client sees a short body. A 100-byte object
  // truncated at 40 stops at offset 40 with 60 bytes owed.
  if (fault.truncate_body_at >= 0) {
    const auto limit = static_cast<size_t>(fault.truncate_body_at);
    res.content_provider_ = [inner, limit](size_t offset, size_t n, httplib::DataSink& sink) {
      if (offset >= limit) return false;  // the library then drops the connection
      return inner(offset, std::min(n, limit - offset), sink);
    };
  } else if (fault.chunked) {
    const std::string type = res.get_header_value("Content-Type");
    res.set_chunked_content_provider(
        type, [inner, length](size_t offset, httplib::DataSink& sink) {
          if (offset >= length) {
            sink.done();
            return true;
          }
          return inner(offset, length - offset, sink);
        });
  }
}

void FakeYotStore::WriteError(const httplib::Request& req, httplib::Response& res,
                              const StoreError& error) {
  res.status = error.status;
  res.set_header(kErrorCodeHeader, error.code);
  // HEAD answers carry the status and internal code header only, with no body.
  if (req.method == "HEAD") return;
  nlohmann::ordered_json doc = {{"code", error.code},
                                {"message", error.message},
                                {"requestId", req.get_header_value("x-nuv-request-id")}};
  res.set_content(doc.dump(), "application/json");
}

void FakeYotStore::Answer(const httplib::Request& req, httplib::Response& res,
                          const std::optional<StoreError>& refusal) {
  // Nullopt means the handler already filled `res`.
  if (refusal) WriteError(req, res, *refusal);
}

void FakeYotStore::Dispatch(const httplib::Request& req, const Target& t, RequestBody& body, httplib::Response& res) {
  // With serve_s3 on, requests IsS3Request accepts go to ServeS3 and skip the verifier and the
  // Content-Md5 check below.
  if (options_.serve_s3 && IsS3Request(req)) {
    return ServeS3(buckets_, buffers_, req, t.bucket, t.key, t.query, body, Now(), res);
  }
  const AuthVerdict auth = verifier_.Verify(req.method, t.path, t.query, req.headers);
  if (!auth.ok()) return WriteError(req, res, StoreError{auth.status, auth.code, auth.message});

  const std::string md5 = HeaderOf(req, "Content-Md5");
  // Compared as text with the body's Base64 MD5. A well-formed but wrong digest gives BadDigest;
  // any other text gives InvalidDigest.
  if (!md5.empty() && md5 != body.Md5Base64()) {
    return WriteError(req, res,
                      IsBase64Md5(md5)
                          ? StoreError{400, "BadDigest", "Content-Md5 does not match the body"}
                          : StoreError{400, "InvalidDigest", "Content-Md5 is not a Base64 MD5"});
  }
  // An empty key, as for "/b" or "/b/", makes this a bucket request.
  if (t.key.empty()) {
    return Answer(req, res,
                  ServeBucketRequest(buckets_, bucket_settings_, req, t.bucket, t.query, body.bytes,
                                     Now(), res));
  }
  if (!buckets_.HasBucket(t.bucket)) {
    return WriteError(req, res, StoreError{404, "NoSuchBucket", "the bucket does not exist"});
  }

  const bool has_upload_id = FindQueryParam(t.query, "uploadId") != nullptr;
  std::optional<StoreError> refusal;
  // A true return means the extras handled the request, answering or setting `refusal`.
  if (ServeObjectExtras(buckets_, req, t.bucket, t.key, t.query, body.bytes, refusal, res)) {
    return Answer(req, res, refusal);
  }
  if ((req.method == "GET" || req.method == "HEAD") && FindQueryParam(t.query, "acl")) {
    return ServeAcl(req, t, res);
  }
  if (req.method == "GET" || req.method == "HEAD") return ServeGet(req, t, res);
  // Checked before the copy-source test, so a part copy reaches ServePart and is handled there.
  if (req.method == "PUT" && has_upload_id) return ServePart(req, t, body, res);
  if (req.method == "PUT" && req.has_header("x-nuv-copy-source")) {
    return Answer(req, res, ServeObjectCopy(buckets_, req, t.bucket, t.key, Now(), res));
  }
  if (req.method == "PUT") return ServePut(req, t, body, res);
  if (req.method == "POST" && FindQueryParam(t.query, "append")) {
    return Answer(req, res,
                  ServeAppend(buckets_, req, t.bucket, t.key, FindQueryParam(t.query, "offset"),
                              body.bytes, Now(), res));
  }
  if (req.method == "POST" && FindQueryParam(t.query, "fetch")) {
    return Answer(req, res, ServeFetch(req, Now(), res));
  }
  if (req.method == "POST" && FindQueryParam(t.query, "uploads")) return ServeInitiate(req, t, res);
  if (req.method == "POST" && has_upload_id) return ServeComplete(req, t, body.bytes, res);
  if (req.method == "DELETE" && has_upload_id) return ServeAbort(req, t, res);
  WriteError(req, res, StoreError{501, "NotImplemented", "operation not served by the fake"});
}

void FakeYotStore::ServeGet(const httplib::Request& req, const Target& t, httplib::Response& res) {
  const std::optional<StoredObject> object = buckets_.Get(t.bucket, t.key);
  if (!object) return WriteError(req, res, StoreError{404, "NoSuchKey", "the object does not exist"});

  const int64_t size = static_cast<int64_t>(object->data.size());
  int64_t first = 0;
  int64_t last = size - 1;
  const std::string range = HeaderOf(req, "Range");
  // Range applies to GET only; HEAD ignores it and reports the full size.
  if (!range.empty() && req.method == "GET") {
    if (!ParseRange(range, size, first, last)) {
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return WriteError(req, res, StoreError{416, "InvalidRange", "the range cannot be served"});
    }
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                        std::to_string(last) + "/" + std::to_string(size));
  } else {
    res.status = 200;
  }
  res.set_header("ETag", "\"" + object->etag + "\"");
  res.set_header("Last-Modified", HttpDate(object->last_modified));
  res.set_header("x-nuv-storage-class", object->storage_class);
  const std::pair<const char*, const std::string*> optional_headers[] = {
      {"Cache-Control", &object->cache_control},
      {"Content-Disposition", &object->content_disposition},
      {"Content-Encoding", &object->content_encoding},
      {"Expires", &object->expires},
      {"x-nuv-restore", &object->restore},
      {"x-nuv-object-type", &object->object_type}};
  for (const auto& [name, value] : optional_headers) {
    if (!value->empty()) res.set_header(name, *value);
  }
  for (const auto& [key, value] : object->user_meta) {
    res.set_header(std::string(kMetaPrefix) + key, value);
  }
  std::string content_type = object->content_type;
  for (const auto& [param, header] : kResponseOverrides) {
    const std::string* value = FindQueryParam(t.query, param);
    if (!value) continue;
    // Content-Type is kept aside because it is passed with the content below, not set as a header.
    if (header == std::string("Content-Type")) {
      content_type = *value;
    } else {
      res.set_header(header, *value);
    }
  }

  const int64_t length = last - first + 1;
  if (req.method == "HEAD") {
    res.set_header("Content-Type", content_type);
    // HEAD sends no content, so the object's full length is set by hand.
    res.set_header("Content-Length", std::to_string(size));
    return;
  }
  // Reached for an empty object without a range, where last is -1 and length 0.
  if (length <= 0) {
    res.set_content("", content_type);
    return;
  }
  res.set_content_provider(
      static_cast<size_t>(length), content_type,
      [data = object->data, first](size_t offset, size_t n, httplib::DataSink& sink) {
        data.Write(static_cast<size_t>(first) + offset, n, [&](const char* piece, size_t k) { sink.write(piece, k); });
        return true;
      });
}

void FakeYotStore::ServeAcl(const httplib::Request& req, const Target& t, httplib::Response& res) {
  const std::optional<StoredObject> object = buckets_.Get(t.bucket, t.key);
  if (!object) return WriteError(req, res, StoreError{404, "NoSuchKey", "the object does not exist"});
  nlohmann::ordered_json grants = nlohmann::ordered_json::array();
  grants.push_back({{"grantee", {{{"id", "owner"}}}}, {"permission", {"FULL_CONTROL"}}});
  // Grants follow the object's canned acl; any value other than the two public ones yields the
  // owner grant alone.
  if (object->acl == "public-read") {
    grants.push_back({{"grantee", {{{"id", "*"}}}}, {"permission", {"READ"}}});
  } else if (object->acl == "public-read-write") {
    grants.push_back({{"grantee", {{{"id", "*"}}}}, {"permission", {"READ", "WRITE"}}});
  }
  res.status = 200;
  res.set_content(nlohmann::ordered_json{{"accessControlList", grants}}.dump(), "application/json");
}

void FakeYotStore::ServePut(const httplib::Request& req, const Target& t, RequestBody& body, httplib::Response& res) {
  StoredObject object;
  // Attributes are checked first, so a refused put stores nothing.
  if (auto error = AttributesFrom(req, object)) return WriteError(req, res, *error);
  // Share hands the body's storage to buffers_, which reclaims it once the last holder of the
  // object's data drops it.
  object.data = buffers_.Share(std::move(body.bytes));
  object.etag = body.Md5Hex();
  object.user_meta = UserMetaOf(req.headers);
  object.last_modified = Now();
  res.status = 200;
  res.set_header("ETag", "\"" + object.etag + "\"");
  const std::string process = req.get_header_value("x-nuv-process");
  buckets_.Put(t.bucket, t.key, std::move(object));
  // A process header starting with "callback" gets a fixed callback result body.
  if (process.starts_with("callback")) {
    res.set_content(R"({"callback":{"result":"ok"}})", "application/json");
  }
}

void FakeYotStore::ServeInitiate(const httplib::Request& req, const Target& t,
                                 httplib::Response& res) {
  StoredObject attributes;
  if (auto error = AttributesFrom(req, attributes)) return WriteError(req, res, *error);
  const std::string id = buckets_.Initiate(t.bucket, t.key, std::move(attributes));
  res.status = 200;
  res.set_content(
      nlohmann::ordered_json{{"bucket", t.bucket}, {"key", t.key}, {"uploadId", id}}.dump(),
      "application/json");
}

void FakeYotStore::ServePart(const httplib::Request& req, const Target& t, RequestBody& body, httplib::Response& res) {
  // Dispatch only routes here when uploadId is present.
  const std::string& upload_id = *FindQueryParam(t.query, "uploadId");
  const std::string* number_text = FindQueryParam(t.query, "partNumber");
  int number = 0;
  // One to five digits keep stoi in range. A missing or non-numeric partNumber stays 0 and is
  // refused.
  if (number_text && !number_text->empty() && number_text->size() <= 5 &&
      std::all_of(number_text->begin(), number_text->end(),
                  [](unsigned char c) { return std::isdigit(c); })) {
    number = std::stoi(*number_text);
  }
  if (number < 1 || number > 10000) {
    return WriteError(req, res, StoreError{400, "InvalidArgument", "partNumber must be 1 to 10000"});
  }
  if (req.has_header("x-nuv-copy-source")) {
    if (auto error = ServePartCopy(buckets_, req, upload_id, number, Now(), res)) WriteError(req, res, *error);
    return;
  }
  // The ETag is computed before the bytes are moved into the upload.
  const std::string etag = body.Md5Hex();
  if (auto error = buckets_.StorePart(upload_id, number, std::move(body.bytes), etag)) {
    return WriteError(req, res, *error);
  }
  res.status = 200;
  res.set_header("ETag", "\"" + etag + "\"");
}

void FakeYotStore::ServeComplete(const httplib::Request& req, const Target& t,
                                 const std::string& body, httplib::Response& res) {
  // Expects {"parts":[{"partNumber":n,"eTag":"..."}]} and keeps the parts in the order sent for
  // Complete to check.
  std::vector<std::pair<int, std::string>> parts;
  const auto doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("parts") || !doc["parts"].is_array()) {
    return WriteError(req, res, StoreError{400, "InvalidRequest", "the body is no part list"});
  }
  for (const auto& part : doc["parts"]) {
    if (!part.is_object() || !part.contains("partNumber") || !part["partNumber"].is_number_integer() ||
        !part.contains("eTag") || !part["eTag"].is_string()) {
      return WriteError(req, res, StoreError{400, "InvalidRequest", "a part entry is malformed"});
    }
    std::string etag = part["eTag"].get<std::string>();
    // Surrounding quotes are stripped, so "\"abc\"" and "abc" match alike.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
      etag = etag.substr(1, etag.size() - 2);
    }
    parts.emplace_back(part["partNumber"].get<int>(), std::move(etag));
  }
  const std::string& upload_id = *FindQueryParam(t.query, "uploadId");
  StoredObject stored;
  if (auto error = buckets_.Complete(upload_id, parts, UserMetaOf(req.headers), Now(), stored)) {
    return WriteError(req, res, *error);
  }
  res.status = 200;
  res.set_content(nlohmann::ordered_json{{"location", "/" + t.bucket + "/" + t.key},
                                         {"bucket", t.bucket},
                                         {"key", t.key},
                                         {"eTag", stored.etag}}
                      .dump(),
                  "application/json");
}

void FakeYotStore::ServeAbort(const httplib::Request& req, const Target& t, httplib::Response& res) {
  // Dispatch guarantees uploadId is present. A successful abort answers 204 with no body.
  if (auto error = buckets_.Abort(*FindQueryParam(t.query, "uploadId"))) {
    return WriteError(req, res, *error);
  }
  res.status = 204;
}

}  // namespace fakes
