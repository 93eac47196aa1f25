/*
 * Serves S3 object requests on the fake store's own buckets. ServeS3 routes each request by method
 * and by the "uploadId", "uploads" and "partNumber" query parameters to head, plain put, part put,
 * multipart initiate, complete or abort, and writes the answer into `res`. Refusals, whether from
 * YotBuckets or from the router itself, go out through WriteS3Error as an S3 XML error. The
 * completion body is read with a plain tag scanner. ETags are sent quoted, while the store keeps
 * them bare.
 */
#include "tests/fakes/yot/s3_compat.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "tests/fakes/yot/v1_verifier.h"

namespace fakes {
namespace {

// A HEAD answer carries only the status, because a HEAD response has no body.
void WriteS3Error(const httplib::Request& req, httplib::Response& res, const StoreError& error) {
  res.status = error.status;
  if (req.method == "HEAD") return;
  res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + error.code + "</Code><Message>" +
                      error.message + "</Message></Error>",
                  "application/xml");
}

// Strips one matching pair of quotes, either literal or written as an HTML entity:
// "&quot;abc&quot;" gives "abc". A value quoted on one side only is returned unchanged.
std::string Unquote(std::string etag) {
  for (const std::string quote : {"&quot;", "&#34;", "\""}) {
    // The size check stops a lone `"` from counting as both opening and closing quote.
    if (etag.size() >= 2 * quote.size() && etag.starts_with(quote) && etag.ends_with(quote)) {
      return etag.substr(quote.size(), etag.size() - 2 * quote.size());
    }
  }
  return etag;
}

// The text between <tag> and </tag> from `from` on, advancing `from` past it.
bool NextElement(const std::string& xml, const std::string& tag, size_t& from, std::string& text) {
  const size_t open = xml.find("<" + tag + ">", from);
  if (open == std::string::npos) return false;
  // Skips the '<' and '>' around the tag name.
  const size_t begin = open + tag.size() + 2;
  const size_t close = xml.find("</" + tag + ">", begin);
  if (close == std::string::npos) return false;
  text = xml.substr(begin, close - begin);
  // Moves past "</tag>", which is the name plus three characters, so the next call starts after
  // this element.
  from = close + tag.size() + 3;
  return true;
}

// RFC 1123 form in GMT, as used for Last-Modified.
std::string HttpDate(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  tm parts{};
  gmtime_r(&t, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

void ServeHead(YotBuckets& buckets, const httplib::Request& req, const std::string& bucket, const std::string& key,
               httplib::Response& res) {
  const auto object = buckets.Get(bucket, key);
  // Because GET is routed here too, both HEAD and GET get headers only, with no body.
  if (!object) return WriteS3Error(req, res, {404, "NoSuchKey", "The specified key does not exist."});
  res.status = 200;
  res.set_header("ETag", "\"" + object->etag + "\"");
  res.set_header("Last-Modified", HttpDate(object->last_modified));
  res.set_header("Content-Length", std::to_string(object->data.size()));
  res.set_header("Content-Type", object->content_type);
}

void ServeComplete(YotBuckets& buckets, const httplib::Request& req, const std::string& upload_id,
                   const std::string& body, int64_t now, httplib::Response& res, const std::string& bucket,
                   const std::string& key) {
  std::vector<std::pair<int, std::string>> parts;
  size_t from = 0;
  std::string part;
  // Each search inside a part starts again at 0, so PartNumber and ETag may appear in either order
  // within a <Part>.
  while (NextElement(body, "Part", from, part)) {
    std::string number, etag;
    size_t at = 0;
    if (!NextElement(part, "PartNumber", at, number)) return WriteS3Error(req, res, {400, "MalformedXML", "part"});
    at = 0;
    if (!NextElement(part, "ETag", at, etag)) return WriteS3Error(req, res, {400, "MalformedXML", "etag"});
    // atoi turns non-numeric text into 0, and Complete then refuses that part as out of order.
    parts.emplace_back(std::atoi(number.c_str()), Unquote(etag));
  }
  StoredObject stored;
  // No user metadata is taken from S3 completions.
  if (auto error = buckets.Complete(upload_id, parts, {}, now, stored)) return WriteS3Error(req, res, *error);
  res.status = 200;
  res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUploadResult><Bucket>" + bucket +
                      "</Bucket><Key>" + key + "</Key><ETag>\"" + stored.etag + "\"</ETag></CompleteMultipartUploadResult>",
                  "application/xml");
}

}  // namespace

// The trailing space in each prefix keeps a scheme such as "AWSX" from matching.
bool IsS3Request(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  return auth.starts_with("AWS4-HMAC-SHA256 ") || auth.starts_with("AWS ");
}

void ServeS3(YotBuckets& buckets, BodyBuffers& buffers, const httplib::Request& req, const std::string& bucket,
             const std::string& key, const QueryParams& query, RequestBody& body, int64_t now,
             httplib::Response& res) {
  // Bucket-level requests such as listing are refused with 501.
  if (bucket.empty() || key.empty()) return WriteS3Error(req, res, {501, "NotImplemented", "object requests only"});
  if (!buckets.HasBucket(bucket)) return WriteS3Error(req, res, {404, "NoSuchBucket", "no such bucket"});
  // Looked up once and used by part put, complete and abort.
  const std::string* upload_id = FindQueryParam(query, "uploadId");
  if (req.method == "HEAD" || req.method == "GET") return ServeHead(buckets, req, bucket, key, res);
  if (req.method == "PUT" && upload_id) {
    const std::string* number = FindQueryParam(query, "partNumber");
    // The digest was taken while the body arrived, so it stays valid after the bytes are moved
    // below.
    const std::string etag = body.Md5Hex();
    // A missing partNumber becomes part 0, which Complete never accepts, because part numbers must
    // start at 1.
    if (auto error = buckets.StorePart(*upload_id, number ? std::atoi(number->c_str()) : 0, std::move(body.bytes), etag)) {
      return WriteS3Error(req, res, *error);
    }
    res.status = 200;
    res.set_header("ETag", "\"" + etag + "\"");
    return;
  }
  if (req.method == "PUT") {
    StoredObject object;
    object.data = buffers.Share(std::move(body.bytes));
    object.etag = body.Md5Hex();
    object.last_modified = now;
    if (req.has_header("Content-Type")) object.content_type = req.get_header_value("Content-Type");
    res.status = 200;
    // The header is set before Put, because Put takes `object` by move.
    res.set_header("ETag", "\"" + object.etag + "\"");
    buckets.Put(bucket, key, std::move(object));
    return;
  }
  // Only the presence of "uploads" matters; its value is ignored. This test comes before the
  // uploadId POST, so "uploads" wins when both are given.
  if (req.method == "POST" && FindQueryParam(query, "uploads")) {
    StoredObject attributes;
    if (req.has_header("Content-Type")) attributes.content_type = req.get_header_value("Content-Type");
    const std::string id = buckets.Initiate(bucket, key, std::move(attributes));
    res.status = 200;
    res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult><Bucket>" + bucket +
                        "</Bucket><Key>" + key + "</Key><UploadId>" + id + "</UploadId></InitiateMultipartUploadResult>",
                    "application/xml");
    return;
  }
  if (req.method == "POST" && upload_id) return ServeComplete(buckets, req, *upload_id, body.bytes, now, res, bucket, key);
  if (req.method == "DELETE" && upload_id) {
    if (auto error = buckets.Abort(*upload_id)) return WriteS3Error(req, res, *error);
    res.status = 204;
    return;
  }
  // Anything that reaches this point, such as a DELETE without an uploadId, is answered with 501.
  WriteS3Error(req, res, {501, "NotImplemented", "operation not served by the fake"});
}

}  // namespace fakes
