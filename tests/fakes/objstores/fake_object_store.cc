/*
 * Serves stored objects over loopback HTTP as a COS, OBS or KS3 store would for reads. Each
 * request's signature is checked for the configured kind and its path is mapped to a key. The
 * request then gets the object (whole or as a byte range), its ACL as XML, or an XML error. Tests
 * fill the store with Put and tune it with SetAclErrorStatus and SetIgnoreRange. Every request
 * answered, refused ones included, is recorded with its method, target, Range header, signature
 * result and status, all under mu_.
 */
#include "tests/fakes/objstores/fake_object_store.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <sstream>

#include "platform/ascii.h"
#include "sourcesdk/crypto.h"
#include "sourcesdk/encoding.h"

namespace fakes {

namespace {

// How far a signed Date may lie from the store's clock.
constexpr int64_t kDateSkewSeconds = 15 * 60;

std::string lower(std::string_view text) { return platform::AsciiLower(text); }

// Collects the pieces between separators. A trailing empty piece is dropped, inner empty ones are
// kept, and empty text gives no pieces.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::stringstream in(text);
  for (std::string piece; std::getline(in, piece, separator);) pieces.push_back(piece);
  return pieces;
}

// The path of the request line, still percent-encoded.
std::string rawPath(const httplib::Request& req) { return req.target.substr(0, req.target.find('?')); }

struct V2Names {
  std::string label;   // "OBS", "KSS"
  std::string prefix;  // "x-obs-", "x-kss-"
};

// VERB, Content-MD5, Content-Type, Date (empty when the service's own date header is
// sent), the prefixed headers lower-cased and sorted as name:value lines, and the resource
// /bucket/key with its sub-resource; Base64 of HMAC-SHA1 with the secret key.
bool v2SignatureMatches(const httplib::Request& req, const V2Names& names, const std::string& ak,
                        const std::string& sk) {
  // Prefixed headers are keyed by lower-cased name, so the map's order is already the sorted order
  // the string to sign needs.
  std::map<std::string, std::string> prefixed;
  for (const auto& [name, value] : req.headers) {
    if (lower(name).starts_with(names.prefix)) prefixed[lower(name)] = value;
  }
  const bool ownDate = prefixed.contains(names.prefix + "date");
  const std::string date = ownDate ? prefixed[names.prefix + "date"] : req.get_header_value("Date");
  const auto signedAt = sourcesdk::ParseHttpDate(date);
  // Skew counts in either direction: a Date 901 s ahead of or behind the store's clock fails, and
  // so does one that does not parse.
  if (!signedAt || std::abs(static_cast<int64_t>(*signedAt - std::time(nullptr))) > kDateSkewSeconds) return false;

  std::string toSign = req.method + "\n" + req.get_header_value("Content-MD5") + "\n" +
                       req.get_header_value("Content-Type") + "\n" + (ownDate ? "" : date) + "\n";
  for (const auto& [name, value] : prefixed) toSign += name + ":" + value + "\n";
  // The still-encoded path is signed, and of the query only the acl sub-resource; other parameters
  // do not enter the signature.
  toSign += rawPath(req);
  if (req.has_param("acl")) toSign += "?acl";
  // The whole header must match exactly, for example "OBS ak:<base64>" for OBS.
  return req.get_header_value("Authorization") ==
         names.label + " " + ak + ":" + sourcesdk::Base64Encode(sourcesdk::HmacSha1(sk, toSign));
}

// q-sign-algorithm=sha1&q-ak=..&q-sign-time=..&q-key-time=..&q-header-list=..&
// q-url-param-list=..&q-signature=..: SignKey = hex HMAC-SHA1(secret, KeyTime); HttpString =
// lower-case method, path, the listed parameters and headers as sorted lower-case
// name=url-encoded-value pairs, each line ended by "\n"; StringToSign = "sha1\n" KeyTime "\n"
// hex SHA1(HttpString) "\n"; Signature = hex HMAC-SHA1(SignKey, StringToSign).
bool cosSignatureMatches(const httplib::Request& req, const std::string& ak, const std::string& sk) {
  // Authorization is split on '&' into name=value items. Items without '=' are skipped, and a
  // repeated name keeps its last value.
  std::map<std::string, std::string> auth;
  for (const std::string& item : split(req.get_header_value("Authorization"), '&')) {
    const auto eq = item.find('=');
    if (eq != std::string::npos) auth[item.substr(0, eq)] = item.substr(eq + 1);
  }
  const std::string keyTime = auth["q-key-time"];
  const auto times = split(keyTime, ';');
  // The sign time must equal the key time, and the key time must hold exactly two ';'-separated
  // bounds.
  if (auth["q-sign-algorithm"] != "sha1" || auth["q-ak"] != ak || auth["q-sign-time"] != keyTime || times.size() != 2) {
    return false;
  }
  const int64_t now = std::time(nullptr);
  // Both bounds are inclusive: with key time "100;200", a request at 200 passes and one at 201
  // fails.
  if (now < std::stoll(times[0]) || now > std::stoll(times[1])) return false;

  // Sorts the listed names and joins name=encoded value with '&'. The value comes from valueOf, so
  // the same helper builds both the parameter and the header parts.
  auto pairs = [](const std::string& list, auto valueOf) {
    std::vector<std::string> names = split(list, ';');
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) {
      out += (out.empty() ? "" : "&") + name + "=" + sourcesdk::UriEncode(valueOf(name), false);
    }
    return out;
  };
  const std::vector<std::string> headerList = split(auth["q-header-list"], ';');
  // host has to be among the signed headers, and every listed header has to be present in the
  // request.
  if (std::find(headerList.begin(), headerList.end(), "host") == headerList.end()) return false;
  for (const std::string& name : headerList) {
    if (!req.has_header(name.c_str())) return false;
  }
  const std::string params =
      pairs(auth["q-url-param-list"], [&](const std::string& name) { return req.get_param_value(name.c_str()); });
  const std::string headers =
      pairs(auth["q-header-list"], [&](const std::string& name) { return req.get_header_value(name.c_str()); });
  // Unlike the V2 check, this string uses the decoded path.
  const std::string http = lower(req.method) + "\n" + req.path + "\n" + params + "\n" + headers + "\n";
  const std::string toSign = "sha1\n" + keyTime + "\n" + sourcesdk::HexEncode(sourcesdk::Sha1(http)) + "\n";
  // The sign key is the hex text of the first HMAC, and that text is the key of the second HMAC.
  const std::string signKey = sourcesdk::HexEncode(sourcesdk::HmacSha1(sk, keyTime));
  return auth["q-signature"] == sourcesdk::HexEncode(sourcesdk::HmacSha1(signKey, toSign));
}

void writeError(const httplib::Request& req, httplib::Response& res, int status, const std::string& code,
                const std::string& message) {
  res.status = status;
  // A HEAD answer carries only the status, with no error body.
  if (req.method == "HEAD") return;
  res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + message +
                      "</Message><RequestId>fake-request</RequestId></Error>",
                  "application/xml");
}

std::string aclDocument(const std::vector<FakeGrant>& grants) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><AccessControlPolicy><Owner><ID>owner-id</ID>"
      "<DisplayName>owner</DisplayName></Owner><AccessControlList>";
  // Group grantees are written with their URI and any other type with ID and display name; the
  // owner is fixed.
  for (const FakeGrant& grant : grants) {
    xml += "<Grant><Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"" + grant.type + "\">";
    if (grant.type == "Group") {
      xml += "<URI>" + grant.uri + "</URI>";
    } else {
      xml += "<ID>" + grant.id + "</ID><DisplayName>" + grant.display_name + "</DisplayName>";
    }
    xml += "</Grantee><Permission>" + grant.permission + "</Permission></Grant>";
  }
  return xml + "</AccessControlList></AccessControlPolicy>";
}

// "bytes=<first>-<last>" inside an object of size bytes.
bool parseRange(const std::string& header, int64_t size, int64_t& first, int64_t& last) {
  // Only the single form bytes=first-last is accepted. bytes=100- fails on the empty end.
  // bytes=-500 fails because it parses as a negative start that runs to the end of the text with
  // no '-'.
  if (!header.starts_with("bytes=")) return false;
  const char* begin = header.data() + 6;
  const char* end = header.data() + header.size();
  auto r = std::from_chars(begin, end, first);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '-') return false;
  r = std::from_chars(r.ptr + 1, end, last);
  if (r.ec != std::errc() || r.ptr != end) return false;
  // last is clamped to the object: with size 10, bytes=5-99 serves bytes 5-9, while bytes=20-30
  // leaves first above last and fails.
  last = std::min(last, size - 1);
  return first <= last;
}

}  // namespace

FakeObjectStore::FakeObjectStore(ObjectStoreKind kind, std::string accessKey, std::string secretKey, std::string bucket)
    : kind_(kind), access_key_(std::move(accessKey)), secret_key_(std::move(secretKey)), bucket_(std::move(bucket)) {
  // One catch-all route sends every GET to Serve.
  auto serve = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
  server_.Get(".*", serve);
}

FakeObjectStore::~FakeObjectStore() { Stop(); }

platform::Result<void> FakeObjectStore::Start() {
  // Port 0 lets the server pick a free port; a negative result means nothing was bound.
  port_ = server_.Start(0);
  if (port_ < 0) return platform::Fail("fake object store: cannot bind a loopback port");
  return {};
}

void FakeObjectStore::Stop() { server_.Stop(); }

std::string FakeObjectStore::Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeObjectStore::Put(const std::string& key, FakeObject object) {
  std::lock_guard lock(mu_);
  // A second Put under the same key replaces the object.
  objects_[key] = std::move(object);
}

void FakeObjectStore::SetAclErrorStatus(int status) {
  std::lock_guard lock(mu_);
  acl_error_status_ = status;
}

void FakeObjectStore::SetIgnoreRange(bool ignore) {
  std::lock_guard lock(mu_);
  ignore_range_ = ignore;
}

std::vector<FakeRequestRecord> FakeObjectStore::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeObjectStore::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

bool FakeObjectStore::SignatureMatches(const httplib::Request& req) const {
  switch (kind_) {
    case ObjectStoreKind::kCos:
      return cosSignatureMatches(req, access_key_, secret_key_);
    case ObjectStoreKind::kObs:
      return v2SignatureMatches(req, {"OBS", "x-obs-"}, access_key_, secret_key_);
    case ObjectStoreKind::kKs3:
      return v2SignatureMatches(req, {"KSS", "x-kss-"}, access_key_, secret_key_);
  }
  return false;
}

std::string FakeObjectStore::KeyOf(const httplib::Request& req) const {
  // COS keys sit right after "/", and the other kinds' keys after "/<bucket>/".
  const std::string prefix = kind_ == ObjectStoreKind::kCos ? "/" : "/" + bucket_ + "/";
  if (!req.path.starts_with(prefix)) return "";
  std::string key = req.path.substr(prefix.size());
  // The key is kept only if the raw path is exactly the prefix plus the store's own encoding of
  // the key. A path that encodes the key any other way maps to the empty key instead.
  return rawPath(req) == prefix + sourcesdk::UriEncode(key, true) ? key : "";
}

void FakeObjectStore::Serve(const httplib::Request& req, httplib::Response& res) {
  // The signature is checked before the lock is taken.
  FakeRequestRecord record{req.method, req.target, req.get_header_value("Range"), SignatureMatches(req), 0};
  std::unique_lock lock(mu_);
  const auto found = objects_.find(KeyOf(req));
  // The checks run in this order, so a bad signature gets 403 even for a missing key, and the ACL
  // error status is used only for an existing object.
  if (!record.signature_ok) {
    writeError(req, res, 403, "SignatureDoesNotMatch", "the request signature does not match");
  } else if (found == objects_.end()) {
    writeError(req, res, 404, "NoSuchKey", "the object does not exist");
  } else if (req.has_param("acl") && acl_error_status_ != 0) {
    writeError(req, res, acl_error_status_, "AccessDenied", "the ACL cannot be read");
  } else if (req.has_param("acl")) {
    res.status = 200;
    res.set_content(aclDocument(found->second.grants), "application/xml");
  } else {
    const FakeObject& object = found->second;
    const int64_t size = static_cast<int64_t>(object.data.size());
    int64_t first = 0;
    int64_t last = size - 1;
    res.status = 200;
    // Ranges apply only to GET and only while ignore_range_ is off; otherwise the whole object
    // goes out with 200.
    if (req.has_header("Range") && req.method == "GET" && !ignore_range_) {
      if (!parseRange(req.get_header_value("Range"), size, first, last)) {
        // A bad range is recorded with its 416 here, because this branch returns before the common
        // record at the end.
        writeError(req, res, 416, "InvalidRange", "the range cannot be served");
        record.status = res.status;
        requests_.push_back(record);
        return;
      }
      res.status = 206;
      res.set_header("Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    }
    std::string contentType = "application/octet-stream";
    // A content-type header stored with the object becomes the body's type; every other stored
    // header is copied onto the answer.
    for (const auto& [name, value] : object.headers) {
      if (lower(name) == "content-type") {
        contentType = value;
      } else {
        res.set_header(name, value);
      }
    }
    // For a whole object, first 0 and last size-1 cover every byte.
    res.set_content(object.data.substr(first, last - first + 1), contentType);
  }
  record.status = res.status;
  requests_.push_back(record);
}

}  // namespace fakes
