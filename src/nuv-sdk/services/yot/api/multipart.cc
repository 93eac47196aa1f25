/*
 * Implements the multipart upload calls (initiate, part from a body, from bytes or by copy,
 * complete, abort and the two lists) plus hand-written JSON decoders for their answers. Each
 * object-level call checks the object name first and builds its request with newRequest on the
 * object URI. Calls on an existing upload address it through the uploadId query parameter. Failed
 * argument checks return before sending. Part uploads return the trimmed Etag answer header, while
 * initiate, copy, complete and the lists decode a JSON answer via sendForJson and the from_json
 * functions here.
 */
#include "nuv-sdk/services/yot/api/multipart.h"

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/json_fields.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/request_rules.h"
#include "nuv-sdk/services/yot/api/routing.h"
#include "nuv-sdk/util/crypto.h"
#include "nuv-sdk/util/uri.h"

namespace nuv::yot::api {

// Each key is looked up as findKey does: an exact match first, then one equal without regard to
// case. A missing or null key leaves the field at its default, so a partial answer still decodes.
void from_json(const nlohmann::json& j, InitiateMultipartUploadResult& r) {
  readField(j, "bucket", r.Bucket);
  readField(j, "key", r.Key);
  readField(j, "uploadId", r.UploadId);
}

void from_json(const nlohmann::json& j, CompleteMultipartUploadResult& r) {
  readField(j, "location", r.Location);
  readField(j, "bucket", r.Bucket);
  readField(j, "key", r.Key);
  readField(j, "eTag", r.ETag);
}

void from_json(const nlohmann::json& j, ListPartType& r) {
  readField(j, "partNumber", r.PartNumber);
  readField(j, "lastModified", r.LastModified);
  readField(j, "eTag", r.ETag);
  readField(j, "size", r.Size);
}

// Owner and Parts decode through the OwnerType and ListPartType decoders. Numeric fields such as
// maxParts and isTruncated go through nlohmann's get_to, which throws a type error when the answer
// holds text there.
void from_json(const nlohmann::json& j, ListPartsResult& r) {
  readField(j, "bucket", r.Bucket);
  readField(j, "key", r.Key);
  readField(j, "uploadId", r.UploadId);
  readField(j, "initiated", r.Initiated);
  readField(j, "owner", r.Owner);
  readField(j, "storageClass", r.StorageClass);
  readField(j, "partNumberMarker", r.PartNumberMarker);
  readField(j, "nextPartNumberMarker", r.NextPartNumberMarker);
  readField(j, "maxParts", r.MaxParts);
  readField(j, "isTruncated", r.IsTruncated);
  readField(j, "parts", r.Parts);
}

void from_json(const nlohmann::json& j, ListMultipartUploadsType& r) {
  readField(j, "key", r.Key);
  readField(j, "uploadId", r.UploadId);
  readField(j, "owner", r.Owner);
  readField(j, "initiated", r.Initiated);
  readField(j, "storageClass", r.StorageClass);
}

// CommonPrefixes and Uploads decode element by element with the PrefixType and
// ListMultipartUploadsType decoders, and a missing list stays empty.
void from_json(const nlohmann::json& j, ListMultipartUploadsResult& r) {
  readField(j, "bucket", r.Bucket);
  readField(j, "commonPrefixes", r.CommonPrefixes);
  readField(j, "delimiter", r.Delimiter);
  readField(j, "prefix", r.Prefix);
  readField(j, "isTruncated", r.IsTruncated);
  readField(j, "keyMarker", r.KeyMarker);
  readField(j, "maxUploads", r.MaxUploads);
  readField(j, "nextKeyMarker", r.NextKeyMarker);
  readField(j, "uploads", r.Uploads);
}

namespace {

// Every part request addresses its upload through these two parameters. The part number goes out
// in decimal, so 3 becomes "3".
void setPartNumber(NuvRequest& request, const std::string& uploadId, int partNumber) {
  request.SetParam("uploadId", uploadId);
  request.SetParam("partNumber", std::to_string(partNumber));
}

// Absent args add nothing and succeed. Otherwise the three checksum headers go through
// setOptionalNullHeaders, and only the traffic limit can make this fail.
platform::Result<void> applyPartArgs(NuvRequest& request, const UploadPartArgs* args) {
  if (!args) return {};
  setOptionalNullHeaders(request, {{"Content-Md5", args->ContentMD5},
                                   {"x-nuv-content-sha256", args->ContentSha256},
                                   {"x-nuv-content-crc32", args->ContentCrc32}});
  return setTrafficLimit(request, args->TrafficLimit);
}

// The body of the answer is not read. The result is the Etag answer header after trimETag, and a
// failed send carries its error out unchanged.
platform::Result<std::string> sendForETag(nuv::Client& client, NuvRequest& request,
                                          const YotContext& context, const std::string& bucket) {
  NuvResponse response;
  if (auto sent = sendOperation(client, request, response, context, bucket); !sent) {
    return platform::Fail(sent.error());
  }
  return trimETag(response.Header("Etag"));
}

}  // namespace

// Entries are neither sorted nor checked for duplicates. Parts {2,"b"},{1,"a"} encode as
// {"parts":[{"partNumber":2,"eTag":"b"},{"partNumber":1,"eTag":"a"}]}, and ordered_json keeps
// partNumber before eTag in each entry.
std::string encodeCompleteParts(const std::vector<UploadInfoType>& parts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& part : parts) list.push_back({{"partNumber", part.PartNumber}, {"eTag", part.ETag}});
  return encodeJson(nlohmann::ordered_json{{"parts", list}});
}

platform::Result<InitiateMultipartUploadResult> InitiateMultipartUpload(
    nuv::Client& client, const std::string& bucket, const std::string& object,
    const std::string& contentType, const InitiateMultipartUploadArgs* args,
    const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("POST", getObjectUri(bucket, object));
  request.SetParam("uploads", "");
  // Content-Type is always sent, and an empty contentType falls back to application/octet-stream.
  request.SetHeader("Content-Type", contentType.empty() ? "application/octet-stream" : contentType);
  if (args) {
    setOptionalNullHeaders(request, {{"Cache-Control", args->CacheControl},
                                     {"Content-Disposition", args->ContentDisposition},
                                     {"Expires", args->Expires}});
    // A storage class that fails its check returns before sending, after the optional headers were
    // already set on the discarded request.
    if (auto valid = validStorageClass(request, args->StorageClass); !valid) {
      return platform::Fail(valid.error());
    }
    // Only tagging that validObjectTagging accepts is sent, in the encoded form it returns.
    // Rejected tagging sends no header and does not stop the call.
    if (!args->ObjectTagging.empty()) {
      const auto [valid, encoded] = validObjectTagging(args->ObjectTagging);
      if (valid) request.SetHeader("x-nuv-tagging", encoded);
    }
    // Any other directive, including an empty one, sends no directive header.
    if (args->TaggingDirective == "copy" || args->TaggingDirective == "replace") {
      request.SetHeader("x-nuv-tagging-directive", args->TaggingDirective);
    }
    if (!validCannedAcl(request, args->CannedAcl)) {
      return clientError("invalid canned acl value: " + args->CannedAcl);
    }
  }
  // A failed send or decode passes through unchanged; the upload-id check below applies only to a
  // decoded answer.
  auto initiated = sendForJson<InitiateMultipartUploadResult>(client, request, context, bucket);
  // Parts sent under an empty upload id would go nowhere the completion could find.
  if (initiated && initiated->UploadId.empty()) {
    return platform::Fail("initiate multipart upload: the answer carries no uploadId");
  }
  return initiated;
}

platform::Result<std::string> UploadPart(nuv::Client& client, const std::string& bucket,
                                         const std::string& object, const std::string& uploadId,
                                         int partNumber, const Body* content,
                                         const UploadPartArgs* args, const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("PUT", getObjectUri(bucket, object));
  setPartNumber(request, uploadId, partNumber);
  // Null content is refused before anything is sent, and the request built above is dropped.
  if (!content) return clientError("upload part content should not be empty");
  // The expect handling is given the body's Size() before the body is attached. The args headers
  // and traffic limit are applied afterwards to the same request.
  setLargeBodyExpect(request, content->Size());
  request.SetBody(*content);
  if (auto applied = applyPartArgs(request, args); !applied) return platform::Fail(applied.error());
  return sendForETag(client, request, context, bucket);
}

platform::Result<std::string> UploadPartFromBytes(nuv::Client& client, const std::string& bucket,
                                                  const std::string& object,
                                                  const std::string& uploadId, int partNumber,
                                                  const std::optional<std::string_view>& content,
                                                  const UploadPartArgs* args,
                                                  const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("PUT", getObjectUri(bucket, object));
  setPartNumber(request, uploadId, partNumber);
  if (!content) return clientError("upload part content should not be empty");
  // A present but empty view is allowed: it sends length 0 with no Content-Md5 and no
  // Content-Length header, since both are set only when size is above zero.
  const auto size = static_cast<int64_t>(content->size());
  setLargeBodyExpect(request, size);
  request.SetLength(size);
  if (size > 0) {
    // A caller-given ContentMD5 is sent as is. Otherwise the MD5 is computed by reading the bytes
    // once through a fresh stream, so a 5 MiB part with no ContentMD5 is hashed here before the
    // send.
    if (args && !args->ContentMD5.empty()) {
      request.SetHeader("Content-Md5", args->ContentMD5);
    } else {
      auto stream = NewBytesStream(*content);
      auto md5 = util::CalculateContentMD5(*stream, size);
      // A hashing failure stops the part before anything is sent.
      if (!md5) return platform::Fail(md5.error());
      request.SetHeader("Content-Md5", *md5);
    }
    request.SetHeader("Content-Length", std::to_string(size));
  }
  // Only the traffic limit can fail here, and it does so before sending.
  if (auto applied = applyPartArgs(request, args); !applied) return platform::Fail(applied.error());
  NuvResponse response;
  // Unlike UploadPart, the bytes themselves are passed to the send rather than attached as a body.
  if (auto sent = sendOperationFromBytes(client, request, response, context, bucket, *content);
      !sent) {
    return platform::Fail(sent.error());
  }
  return trimETag(response.Header("Etag"));
}

platform::Result<CopyObjectResult> UploadPartCopy(nuv::Client& client, const std::string& bucket,
                                                  const std::string& object,
                                                  const std::string& source, int partNumber,
                                                  const std::string& uploadId,
                                                  const UploadPartCopyArgs* args,
                                                  const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("PUT", getObjectUri(bucket, object));
  setPartNumber(request, uploadId, partNumber);
  // An empty source is refused. A non-empty one goes through util::UriEncode with false as its
  // second argument before it fills x-nuv-copy-source.
  if (source.empty()) return clientError("upload part copy source should not be empty");
  request.SetHeader("x-nuv-copy-source", util::UriEncode(source, false));
  if (args) {
    // Each field feeds one copy-source header through setOptionalNullHeaders. The traffic limit is
    // the only arg here that can fail the call.
    setOptionalNullHeaders(request, {{"x-nuv-copy-source-range", args->SourceRange},
                                     {"x-nuv-copy-source-if-match", args->IfMatch},
                                     {"x-nuv-copy-source-if-none-match", args->IfNoneMatch},
                                     {"x-nuv-copy-source-if-modified-since", args->IfModifiedSince},
                                     {"x-nuv-copy-source-if-unmodified-since", args->IfUnmodifiedSince}});
    if (auto limited = setTrafficLimit(request, args->TrafficLimit); !limited) {
      return platform::Fail(limited.error());
    }
  }
  return sendForJson<CopyObjectResult>(client, request, context, bucket);
}

platform::Result<CompleteMultipartUploadResult> CompleteMultipartUpload(
    nuv::Client& client, const std::string& bucket, const std::string& object,
    const std::string& uploadId, const Body* body, const CompleteMultipartUploadArgs* args,
    const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("POST", getObjectUri(bucket, object));
  request.SetParam("uploadId", uploadId);
  // A null body is refused before sending, and the body is attached before the args are applied.
  if (!body) return clientError("upload body info should not be emtpy");
  setLargeBodyExpect(request, body->Size());
  request.SetBody(*body);
  if (args) {
    // A metadata failure returns before sending. Process and ContentCrc32 are sent only when
    // non-empty.
    if (auto meta = setUserMetadata(request, args->UserMeta); !meta) {
      return platform::Fail(meta.error());
    }
    if (!args->Process.empty()) request.SetHeader("x-nuv-process", args->Process);
    if (!args->ContentCrc32.empty()) request.SetHeader("x-nuv-content-crc32", args->ContentCrc32);
  }
  // The decoder above does not read ContentCrc32. This call hands sendForJson the
  // x-nuv-content-crc32 answer header together with that member, pairing the header with the
  // field.
  return sendForJson<CompleteMultipartUploadResult>(
      client, request, context, bucket,
      headerReplaces("x-nuv-content-crc32", &CompleteMultipartUploadResult::ContentCrc32));
}

platform::Result<void> AbortMultipartUpload(nuv::Client& client, const std::string& bucket,
                                            const std::string& object, const std::string& uploadId,
                                            const YotContext& context) {
  // Both are Result<void>, so a failed name check is returned as it stands.
  if (auto named = requireObjectName(object); !named) return named;
  NuvRequest request = newRequest("DELETE", getObjectUri(bucket, object));
  request.SetParam("uploadId", uploadId);
  // No answer body is decoded; only the send's outcome is returned.
  return sendForNothing(client, request, context, bucket);
}

platform::Result<ListPartsResult> ListParts(nuv::Client& client, const std::string& bucket,
                                            const std::string& object, const std::string& uploadId,
                                            const ListPartsArgs* args, const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("GET", getObjectUri(bucket, object));
  request.SetParam("uploadId", uploadId);
  // An empty marker or a MaxParts of zero or less leaves that parameter out. MaxParts 50 sends
  // maxParts=50.
  if (args && !args->PartNumberMarker.empty()) {
    request.SetParam("partNumberMarker", args->PartNumberMarker);
  }
  if (args && args->MaxParts > 0) request.SetParam("maxParts", std::to_string(args->MaxParts));
  return sendForJson<ListPartsResult>(client, request, context, bucket);
}

platform::Result<ListMultipartUploadsResult> ListMultipartUploads(
    nuv::Client& client, const std::string& bucket, const ListMultipartUploadsArgs* args,
    const YotContext& context) {
  // This works at bucket level on getBucketUri, so there is no object-name check.
  NuvRequest request = newRequest("GET", getBucketUri(bucket));
  request.SetParam("uploads", "");
  // Each filter is sent only when set: text that is non-empty, or MaxUploads above zero.
  if (args) {
    if (!args->Delimiter.empty()) request.SetParam("delimiter", args->Delimiter);
    if (!args->KeyMarker.empty()) request.SetParam("keyMarker", args->KeyMarker);
    if (args->MaxUploads > 0) request.SetParam("maxUploads", std::to_string(args->MaxUploads));
    if (!args->Prefix.empty()) request.SetParam("prefix", args->Prefix);
  }
  return sendForJson<ListMultipartUploadsResult>(client, request, context, bucket);
}

}  // namespace nuv::yot::api
