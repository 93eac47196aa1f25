/*
 * Uploads one object with a single PUT. PutObject checks the name and body, sets the body, and
 * lets applyPutArgs add the optional headers and possibly shorten the body. It falls back to a
 * content type guessed from the object name, sends, and returns the trimmed ETag. For callback
 * processing it also returns the decoded callback answer. The from_json functions let
 * ParseJsonBody decode that answer's "callback" and "result" members.
 */
#include "nuv-sdk/services/yot/api/put_object.h"

#include <nlohmann/json.hpp>

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/default_mime_map.h"
#include "nuv-sdk/services/yot/api/json_fields.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/request_rules.h"
#include "nuv-sdk/services/yot/api/routing.h"
#include "platform/sprintf.h"

namespace nuv::yot::api {

void from_json(const nlohmann::json& j, CallbackResult& r) { readField(j, "result", r.Result); }

void from_json(const nlohmann::json& j, PutObjectResult& r) { readField(j, "callback", r.Callback); }

namespace {

// Applies the args' headers and rules in their fixed order; may replace the body.
platform::Result<void> applyPutArgs(NuvRequest& request, const Body& body,
                                    const PutObjectArgs& args) {
  setOptionalNullHeaders(request, {{"Cache-Control", args.CacheControl},
                                   {"Content-Disposition", args.ContentDisposition},
                                   {"Content-Type", args.ContentType},
                                   {"Expires", args.Expires},
                                   {"x-nuv-content-sha256", args.ContentSha256},
                                   {"x-nuv-content-crc32", args.ContentCrc32}});
  if (args.ContentLength > 0) {
    // Example: a 10-byte body with ContentLength 4 sends its first 4 bytes, while ContentLength 12
    // is refused.
    if (body.Size() < args.ContentLength) {
      return clientError(platform::Sprintf("ContentLength %d is bigger than body size %d",
                                           args.ContentLength, body.Size()));
    }
    // Only a body longer than the stated length is cut down to it; copying a body that
    // already has that length would hold every put twice in memory.
    if (body.Size() > args.ContentLength) {
      auto prefix = NewBodyFromSizedReader(*body.Stream(), args.ContentLength);
      if (!prefix) return clientError(prefix.error().Message());
      // Once the prefix exists, the original stream is closed and the prefix replaces it as the
      // request body.
      body.Stream()->Close();
      request.SetBody(*prefix);
    }
    // The stated length is sent even when the body already had exactly that size.
    request.SetHeader("Content-Length", std::to_string(args.ContentLength));
  }
  // Each later step stops the whole put on failure, so a refused traffic limit, storage class or
  // user metadata means nothing is sent.
  if (auto limited = setTrafficLimit(request, args.TrafficLimit); !limited) return limited;
  if (!args.ContentMD5.empty()) request.SetHeader("Content-Md5", args.ContentMD5);
  if (auto valid = validStorageClass(request, args.StorageClass); !valid) return valid;
  if (auto meta = setUserMetadata(request, args.UserMeta); !meta) return meta;
  if (!args.Process.empty()) request.SetHeader("x-nuv-process", args.Process);
  validCannedAcl(request, args.CannedAcl);
  if (!args.ObjectTagging.empty()) {
    // A tagging string that validObjectTagging rejects sends no tagging header and does not fail
    // the put.
    const auto [valid, encoded] = validObjectTagging(args.ObjectTagging);
    if (valid) request.SetHeader("x-nuv-tagging", encoded);
  }
  return {};
}

}  // namespace

std::string getDefaultContentType(const std::string& object) {
  // The lookup key runs from the last dot, dot included: "a.tar.gz" looks up ".gz"; no dot, or an
  // ending the map lacks, gives application/octet-stream.
  const auto dot = object.rfind('.');
  if (dot != std::string::npos) {
    const MimeMap& map = GetMimeMap();
    const auto it = map.find(object.substr(dot));
    if (it != map.end()) return it->second;
  }
  return "application/octet-stream";
}

platform::Result<PutObjectAnswer> PutObject(nuv::Client& client, const std::string& bucket,
                                            const std::string& object, const Body* body,
                                            const PutObjectArgs* args,
                                            const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  NuvRequest request;
  request.SetMethod("PUT");
  request.SetUri(getObjectUri(bucket, object));
  if (!body) return clientError("PutObject body should not be emtpy");
  setLargeBodyExpect(request, body->Size());
  // The body is set before the args are applied because applyPutArgs may replace it with a
  // shortened one.
  request.SetBody(*body);
  if (args) {
    if (auto applied = applyPutArgs(request, *body, *args); !applied) {
      return platform::Fail(applied.error());
    }
  }
  // Checked after the args, so a Content-Type from the args is kept and only a missing one is
  // guessed from the name.
  if (request.Header("Content-Type").empty()) {
    request.SetHeader("Content-Type", getDefaultContentType(object));
  }

  NuvResponse response;
  if (auto sent = sendOperation(client, request, response, context, bucket); !sent) {
    return platform::Fail(sent.error());
  }
  PutObjectAnswer answer;
  answer.ETag = trimETag(response.Header("Etag"));
  // Only a Process value starting with "callback" makes the answer body be decoded; otherwise
  // Result stays unset.
  if (args && args->Process.starts_with("callback")) {
    PutObjectResult result;
    if (auto parsed = response.ParseJsonBody(result); !parsed) {
      return platform::Fail(parsed.error());
    }
    answer.Result = result;
  }
  return answer;
}

}  // namespace nuv::yot::api
