/*
 * Serves one bucket's objects over loopback HTTP in the manner of four object-store services, for
 * tests. Each request runs through Serve with mu_ held: KeyOf finds the key and the kind of
 * request, SignatureMatches recomputes the service's authorization, and one of the Answer methods
 * writes the reply before the request is logged. Tests seed and steer the state with Put,
 * SetClock, FinishRestore, SetIgnoreRange and SetReadStatus, and read it back through Requests and
 * RestoreRequests. An archived object's restore moves from none to running on its first restore
 * request and to done only when FinishRestore is called.
 */
#include "tests/fakes/objstores2/fake_source_store.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sourcesdk/crypto.h"
#include "tests/sourcesdk/signature_checks.h"

namespace fakes {
namespace {

// RFC 1123 time in UTC; 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string HttpDate(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// Escapes only double quotes and backslashes: a"b becomes "a\"b".
std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The header prefix of storage class, restore record and user metadata.
std::string PrefixOf(SourceStoreKind kind) {
  switch (kind) {
    case SourceStoreKind::kOss:
      return "x-oss-";
    case SourceStoreKind::kTos:
      return "x-tos-";
    case SourceStoreKind::kFds:
      return "x-xiaomi-";
    case SourceStoreKind::kKodo:
      return "X-Qn-";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

// The target as sent on the wire up to its query, which is what the FDS signature covers.
std::string RawPath(const httplib::Request& req) { return req.target.substr(0, req.target.find('?')); }

}  // namespace

FakeSourceStore::FakeSourceStore(SourceStoreKind kind, std::string accessKey, std::string secretKey,
                                 std::string bucket, std::string region)
    : kind_(kind),
      access_key_(std::move(accessKey)),
      secret_key_(std::move(secretKey)),
      bucket_(std::move(bucket)),
      region_(std::move(region)),
      clock_([] { return static_cast<int64_t>(std::time(nullptr)); }) {
  // HEAD requests reach the Get handler in httplib; restore requests arrive as POST.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
}

FakeSourceStore::~FakeSourceStore() { Stop(); }

platform::Result<void> FakeSourceStore::Start() {
  // Port 0 lets the server pick a free port; a negative result means it could not listen.
  port_ = server_.Start(0);
  if (port_ < 0) return platform::Fail("fake source store: cannot listen on 127.0.0.1");
  return {};
}

void FakeSourceStore::Stop() { server_.Stop(); }

std::string FakeSourceStore::Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeSourceStore::Put(const std::string& key, SourceObject object) {
  std::lock_guard lock(mu_);
  // Replaces any earlier entry, so the restore state and restore count start over.
  objects_[key] = Entry{.object = std::move(object)};
}

void FakeSourceStore::SetClock(std::function<int64_t()> unixSeconds) {
  std::lock_guard lock(mu_);
  clock_ = std::move(unixSeconds);
}

void FakeSourceStore::FinishRestore(const std::string& key, int64_t expiryUnix) {
  std::lock_guard lock(mu_);
  // Throws std::out_of_range when the key was never put.
  Entry& entry = objects_.at(key);
  entry.restore = Restore::kDone;
  entry.expiry = expiryUnix;
}

void FakeSourceStore::SetIgnoreRange(bool ignore) {
  std::lock_guard lock(mu_);
  ignore_range_ = ignore;
}

void FakeSourceStore::SetReadStatus(int status) {
  std::lock_guard lock(mu_);
  read_status_ = status;
}

int FakeSourceStore::RestoreRequests(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = objects_.find(key);
  // An unknown key counts zero restore requests.
  return it == objects_.end() ? 0 : it->second.restoreRequests;
}

std::vector<SourceRequestRecord> FakeSourceStore::Requests() const {
  std::lock_guard lock(mu_);
  // A copy, so a test can inspect it while requests keep arriving.
  return requests_;
}

void FakeSourceStore::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

bool FakeSourceStore::KeyOf(const httplib::Request& req, std::string* key, std::string* what) const {
  // Kodo requests carry no bucket in the path, so they are never refused as another bucket's.
  if (kind_ == SourceStoreKind::kKodo) {
    if (req.path.starts_with("/stat/")) {
      *what = "stat";
      // Drops the six characters of "/stat/", leaving the URL-safe Base64 of "bucket:key".
      const std::string entry = req.path.substr(6);
      // Called from Serve with mu_ held; finds the stored name whose encoding matches by trying
      // each one, and when none matches the key stays as Serve passed it.
      for (const auto& [name, unused] : objects_) {
        if (sourcesdk::Base64UrlEncode(bucket_ + ":" + name) == entry) *key = name;
      }
      return true;
    }
    *what = "download";
    *key = req.path.substr(1);
    return true;
  }
  // Path-style addressing: "/bucket/a/b.txt" gives the key "a/b.txt".
  const std::string prefix = "/" + bucket_ + "/";
  if (!req.path.starts_with(prefix)) return false;
  *key = req.path.substr(prefix.size());
  if (req.has_param("restore")) {
    *what = "restore";
  } else if (req.has_param("acl")) {
    *what = "acl";
  } else {
    *what = req.method == "HEAD" ? "head" : "get";
  }
  // A query naming both restore and acl counts as a restore.
  return true;
}

bool FakeSourceStore::SignatureMatches(const httplib::Request& req, const std::string& key) const {
  const std::string authorization = req.get_header_value("Authorization");
  switch (kind_) {
    case SourceStoreKind::kOss: {
      // The canonical resource is the bucket and key followed by the subresource the query names.
      std::string resource = "/" + bucket_ + "/" + key;
      if (req.has_param("restore")) resource += "?restore";
      if (req.has_param("acl")) resource += "?acl";
      return authorization ==
             sourcesdk::testing::ExpectedV2Authorization(req, "OSS", "x-oss-", access_key_, secret_key_, resource);
    }
    case SourceStoreKind::kFds:
      return authorization == sourcesdk::testing::ExpectedV2Authorization(req, "Galaxy-V2", "x-xiaomi-", access_key_,
                                                                          secret_key_, RawPath(req));
    case SourceStoreKind::kTos: {
      const sourcesdk::testing::V4Names names{"TOS4-HMAC-SHA256", "x-tos-", "", "tos", "request"};
      // The body's SHA-256 must also match the header the client sent, besides the authorization
      // itself.
      return req.get_header_value("x-tos-content-sha256") == sourcesdk::HexEncode(sourcesdk::Sha256(req.body)) &&
             authorization ==
                 sourcesdk::testing::ExpectedV4Authorization(req, names, access_key_, secret_key_, region_);
    }
    case SourceStoreKind::kKodo: {
      if (req.path.starts_with("/stat/")) {
        // The management token signs the full target plus a newline with HMAC-SHA1.
        return authorization == "QBox " + access_key_ + ":" +
                                    sourcesdk::Base64UrlEncode(sourcesdk::HmacSha1(secret_key_, req.target + "\n"));
      }
      // A private download: the token signs the URL up to and including its deadline.
      const auto tokenAt = req.target.find("&token=");
      // Without a token or a deadline the download is refused before any check of the signature.
      if (tokenAt == std::string::npos || !req.has_param("e")) return false;
      const std::string signedUrl = "http://" + req.get_header_value("Host") + req.target.substr(0, tokenAt);
      // Skips the seven characters of "&token=" and compares the rest with "<ak>:<signature>".
      return req.target.substr(tokenAt + 7) ==
             access_key_ + ":" + sourcesdk::Base64UrlEncode(sourcesdk::HmacSha1(secret_key_, signedUrl));
    }
  }
  return false;
}

void FakeSourceStore::AnswerError(httplib::Response& res, int status, const std::string& code,
                                  const std::string& message) const {
  res.status = status;
  // OSS answers with an XML error document, Kodo with a JSON object holding only the message, and
  // the others with JSON carrying code and message.
  if (kind_ == SourceStoreKind::kOss) {
    res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + message +
                        "</Message><RequestId>fake-request</RequestId></Error>",
                    "application/xml");
  } else if (kind_ == SourceStoreKind::kKodo) {
    res.set_content("{\"error\":" + JsonQuoted(message) + "}", "application/json");
  } else {
    res.set_content("{\"Code\":" + JsonQuoted(code) + ",\"Message\":" + JsonQuoted(message) +
                        ",\"RequestId\":\"fake-request\"}",
                    "application/json");
  }
}

std::string FakeSourceStore::RestoreHeader(const Entry& entry) const {
  switch (entry.restore) {
    case Restore::kNone:
      return "";
    case Restore::kRunning:
      return "ongoing-request=\"true\"";
    case Restore::kDone:
      return "ongoing-request=\"false\", expiry-date=\"" + HttpDate(entry.expiry) + "\"";
  }
  return "";
}

void FakeSourceStore::AnswerObject(const httplib::Request& req, httplib::Response& res, const Entry& entry,
                                   int64_t now) const {
  const SourceObject& object = entry.object;
  const std::string prefix = PrefixOf(kind_);
  if (!object.storage_class.empty()) res.set_header(prefix + "storage-class", object.storage_class);
  // The restore header is left out entirely when no restore was ever asked for.
  if (const std::string restore = RestoreHeader(entry); !restore.empty()) res.set_header(prefix + "restore", restore);
  if (!object.content_md5.empty()) res.set_header("Content-Md5", object.content_md5);
  res.set_header("Last-Modified", object.last_modified);
  for (const auto& [name, value] : object.user_meta) res.set_header(prefix + "meta-" + name, value);
  // HEAD gets the metadata and the length of the object even when it is archived or reads are set
  // to fail; only GET and downloads go on to those checks.
  if (req.method == "HEAD") {
    res.set_content(object.data, object.content_type);
    return;
  }
  if (read_status_ != 0) {
    // The metadata headers set above are dropped so an error answer does not carry them.
    res.headers.clear();
    AnswerError(res, read_status_, "InjectedFault", "injected read failure");
    return;
  }
  // An archived object is readable only after FinishRestore and strictly before its expiry: with
  // expiry 1000 a read at 999 succeeds and a read at 1000 gets 403.
  if (object.archived && !(entry.restore == Restore::kDone && now < entry.expiry)) {
    res.headers.clear();
    AnswerError(res, 403, "InvalidObjectState", "The operation is not valid for the object's state");
    return;
  }
  long long first = 0;
  long long last = 0;
  const std::string range = req.get_header_value("Range");
  const auto size = static_cast<long long>(object.data.size());
  // Only a closed range inside the object is served in part: "bytes=0-9" of 100 bytes gives 206,
  // "bytes 0-9/100" and 10 bytes, while "bytes=5-", an inverted range or one past the end falls
  // through to the whole object.
  if (!ignore_range_ && std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) == 2 && first <= last &&
      last < size) {
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    res.set_content(object.data.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)),
                    object.content_type);
    return;
  }
  res.status = 200;
  res.set_content(object.data, object.content_type);
}

void FakeSourceStore::AnswerRestore(Entry& entry, httplib::Response& res) const {
  // Refused without counting it as a restore request.
  if (!entry.object.archived) {
    AnswerError(res, 400, "OperationNotSupported", "The object is not archived");
    return;
  }
  // Counts every restore request on an archived object, including the ones refused with 409.
  ++entry.restoreRequests;
  // Nothing here ever moves a running restore to done; only FinishRestore does.
  switch (entry.restore) {
    case Restore::kNone:
      entry.restore = Restore::kRunning;
      res.status = 202;
      return;
    case Restore::kRunning:
      AnswerError(res, 409, kind_ == SourceStoreKind::kOss ? "RestoreAlreadyInProgress" : "RestoreInProgress",
                  "The restore operation is in progress.");
      return;
    case Restore::kDone:
      res.status = 200;
      return;
  }
}

void FakeSourceStore::AnswerAcl(const Entry& entry, httplib::Response& res) const {
  // OSS puts the oss_acl text inside a single Grant element as it stands.
  if (kind_ == SourceStoreKind::kOss) {
    res.set_content(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><AccessControlPolicy><Owner><ID>owner-1</ID><DisplayName>owner-1"
        "</DisplayName></Owner><AccessControlList><Grant>" +
            entry.object.oss_acl + "</Grant></AccessControlList></AccessControlPolicy>",
        "application/xml");
    return;
  }
  // Grants are joined with commas; an empty Canned or ID is left out, so one READ grant to
  // AllUsers becomes {"Grantee":{"Type":"Group","Canned":"AllUsers"},"Permission":"READ"}.
  std::string grants;
  for (const SourceGrant& grant : entry.object.grants) {
    if (!grants.empty()) grants += ",";
    grants += "{\"Grantee\":{\"Type\":" + JsonQuoted(grant.type);
    if (!grant.canned.empty()) grants += ",\"Canned\":" + JsonQuoted(grant.canned);
    if (!grant.id.empty()) grants += ",\"ID\":" + JsonQuoted(grant.id);
    grants += "},\"Permission\":" + JsonQuoted(grant.permission) + "}";
  }
  res.set_content("{\"Owner\":{\"ID\":\"owner-1\"},\"Grants\":[" + grants + "]}", "application/json");
}

void FakeSourceStore::AnswerStat(const Entry& entry, httplib::Response& res) const {
  const SourceObject& object = entry.object;
  // The hash and put time are fixed; only the size, MIME type and file type come from the object.
  res.set_content("{\"fsize\":" + std::to_string(object.data.size()) + ",\"hash\":\"fake-hash\",\"mimeType\":" +
                      JsonQuoted(object.content_type) + ",\"putTime\":16725024000000000,\"type\":" +
                      std::to_string(object.kodo_type) + "}",
                  "application/json");
}

void FakeSourceStore::Serve(const httplib::Request& req, httplib::Response& res) {
  // The lock covers the whole request, so the state checks and the log entry stay consistent with
  // one another.
  std::lock_guard lock(mu_);
  SourceRequestRecord record{.method = req.method,
                             .target = req.target,
                             .range = req.get_header_value("Range"),
                             .what = "",
                             .signature_ok = false,
                             .status = 0};
  std::string key;
  // Read once, so the deadline check and the expiry check of one request use the same time.
  const int64_t now = clock_();
  // The checks run in order, so a request with a bad signature gets 401 or 403 even when its key
  // does not exist, and an expired Kodo deadline is reported only once the token has been
  // verified.
  if (!KeyOf(req, &key, &record.what)) {
    AnswerError(res, 404, "NoSuchBucket", "The specified bucket does not exist.");
  } else if (!(record.signature_ok = SignatureMatches(req, key))) {
    if (kind_ == SourceStoreKind::kKodo) {
      AnswerError(res, 401, "BadToken", "bad token");
    } else {
      AnswerError(res, 403, "SignatureDoesNotMatch", "The request signature we calculated does not match.");
    }
  } else if (kind_ == SourceStoreKind::kKodo && record.what == "download" &&
             std::strtoll(req.get_param_value("e").c_str(), nullptr, 10) <= now) {
    AnswerError(res, 401, "TokenExpired", "token out of date");
  } else if (auto it = objects_.find(key); it == objects_.end()) {
    // A missing key is 612 on a Kodo stat and 404 everywhere else.
    AnswerError(res, kind_ == SourceStoreKind::kKodo && record.what == "stat" ? 612 : 404, "NoSuchKey",
                "no such file or directory");
  } else if (record.what == "restore") {
    AnswerRestore(it->second, res);
  } else if (record.what == "acl") {
    AnswerAcl(it->second, res);
  } else if (record.what == "stat") {
    AnswerStat(it->second, res);
  } else {
    AnswerObject(req, res, it->second, now);
  }
  // Every request is logged, refused or not, with the status it was answered with.
  record.status = res.status;
  requests_.push_back(std::move(record));
}

}  // namespace fakes
