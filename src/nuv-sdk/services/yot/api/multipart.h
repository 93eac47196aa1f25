/*
 * Declares the argument and answer records of the multipart calls and the calls themselves. A
 * caller initiates an upload to get its UploadId, sends numbered parts with UploadPart,
 * UploadPartFromBytes or UploadPartCopy, and then completes or aborts the upload. ListParts and
 * ListMultipartUploads report what is under way. Args are passed by pointer and may be null, in
 * which case no optional header or parameter is sent. The answer records carry no JSON macro;
 * their decoders are the from_json functions in multipart.cc.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/shared_records.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

// Empty text fields send no header. A storage class or canned ACL that fails its check refuses the
// call, while tagging that fails its check is left out.
struct InitiateMultipartUploadArgs {
  std::string CacheControl;
  std::string ContentDisposition;
  std::string Expires;
  std::string StorageClass;
  std::string ObjectTagging;
  std::string TaggingDirective;  // "copy" or "replace"
  std::string CannedAcl;
};

// InitiateMultipartUpload refuses an answer whose UploadId is empty, so a result it returns always
// carries one.
struct InitiateMultipartUploadResult {
  std::string Bucket;    // "bucket"
  std::string Key;       // "key"
  std::string UploadId;  // "uploadId"
};

// The three checksums are sent as Content-Md5, x-nuv-content-sha256 and x-nuv-content-crc32. An
// empty ContentMD5 makes UploadPartFromBytes compute the MD5 from the bytes.
struct UploadPartArgs {
  std::string ContentMD5;
  std::string ContentSha256;
  std::string ContentCrc32;
  // This value is applied by setTrafficLimit, and a rejected value fails the part before it is
  // sent.
  int64_t TrafficLimit = 0;
};

// Each text field feeds one x-nuv-copy-source- header, sent through setOptionalNullHeaders.
struct UploadPartCopyArgs {
  std::string SourceRange;
  std::string IfMatch;
  std::string IfNoneMatch;
  std::string IfModifiedSince;
  std::string IfUnmodifiedSince;
  int64_t TrafficLimit = 0;
};

// One uploaded part.
struct UploadInfoType {
  int PartNumber = 0;  // "partNumber"
  std::string ETag;    // "eTag"
};

struct CompleteMultipartUploadArgs {
  std::vector<UploadInfoType> Parts;  // "parts": the only field of the JSON text
  // Applied by setUserMetadata, whose failure refuses the completion before sending.
  std::map<std::string, std::string> UserMeta;  // x-nuv-meta- headers
  std::string Process;                          // x-nuv-process
  std::string ContentCrc32;                     // x-nuv-content-crc32
};

struct CompleteMultipartUploadResult {
  std::string Location;      // "location"
  std::string Bucket;        // "bucket"
  std::string Key;           // "key"
  std::string ETag;          // "eTag"
  std::string ContentCrc32;  // answer header x-nuv-content-crc32
};

// A MaxParts of zero or an empty PartNumberMarker leaves that parameter out of the request.
struct ListPartsArgs {
  int MaxParts = 0;
  std::string PartNumberMarker;
};

struct ListPartType {
  int PartNumber = 0;        // "partNumber"
  std::string LastModified;  // "lastModified"
  std::string ETag;          // "eTag"
  int64_t Size = 0;          // "size"
};

// Keys are the field names in camel case, such as "partNumberMarker", and they also match without
// regard to case. The markers are numbers here but text in ListPartsArgs.
struct ListPartsResult {
  std::string Bucket;
  std::string Key;
  std::string UploadId;
  std::string Initiated;
  OwnerType Owner;
  std::string StorageClass;
  int PartNumberMarker = 0;
  int NextPartNumberMarker = 0;
  int MaxParts = 0;
  bool IsTruncated = false;
  std::vector<ListPartType> Parts;
};

// Each field becomes a query parameter only when set: text that is non-empty, or MaxUploads above
// zero.
struct ListMultipartUploadsArgs {
  std::string Delimiter;
  std::string KeyMarker;
  int MaxUploads = 0;
  std::string Prefix;
};

// One entry of the uploads list, decoded from the keys key, uploadId, owner, initiated and
// storageClass.
struct ListMultipartUploadsType {
  std::string Key;
  std::string UploadId;
  OwnerType Owner;
  std::string Initiated;
  std::string StorageClass;
};

// CommonPrefixes and Uploads decode element by element, and a list missing from the answer stays
// empty.
struct ListMultipartUploadsResult {
  std::string Bucket;
  std::vector<PrefixType> CommonPrefixes;
  std::string Delimiter;
  std::string Prefix;
  bool IsTruncated = false;
  std::string KeyMarker;
  int MaxUploads = 0;
  std::string NextKeyMarker;
  std::vector<ListMultipartUploadsType> Uploads;
};

// The completion's JSON text: {"parts":[{"partNumber":1,"eTag":"..."},...]}, in list order.
std::string encodeCompleteParts(const std::vector<UploadInfoType>& parts);

// Returns the bucket, key and upload id that the part, complete, abort and list-parts calls then
// take. An empty contentType is sent as application/octet-stream.
platform::Result<InitiateMultipartUploadResult> InitiateMultipartUpload(
    nuv::Client& client, const std::string& bucket, const std::string& object,
    const std::string& contentType, const InitiateMultipartUploadArgs* args,
    const YotContext& context);

// Sends one part from a body, with its size and MD5; returns the part's ETag.
platform::Result<std::string> UploadPart(nuv::Client& client,
                                                       const std::string& bucket,
                                                       const std::string& object,
                                                       const std::string& uploadId, int partNumber,
                                                       const Body* content,
                                                       const UploadPartArgs* args,
                                                       const YotContext& context);

// Sends one part from bytes in memory, read afresh for every attempt; absent bytes are refused.
platform::Result<std::string> UploadPartFromBytes(
    nuv::Client& client, const std::string& bucket, const std::string& object,
    const std::string& uploadId, int partNumber, const std::optional<std::string_view>& content,
    const UploadPartArgs* args, const YotContext& context);

// Copies a byte range of `source` ("/bucket/object") as a part.
platform::Result<CopyObjectResult> UploadPartCopy(
    nuv::Client& client, const std::string& bucket, const std::string& object,
    const std::string& source, int partNumber, const std::string& uploadId,
    const UploadPartCopyArgs* args, const YotContext& context);

// `body` is required and sent as given, and a null body is refused. The answer's ContentCrc32
// comes from the answer header rather than the JSON.
platform::Result<CompleteMultipartUploadResult> CompleteMultipartUpload(
    nuv::Client& client, const std::string& bucket, const std::string& object,
    const std::string& uploadId, const Body* body, const CompleteMultipartUploadArgs* args,
    const YotContext& context);

// Deletes the upload identified by uploadId. It has no result beyond success or the send's error.
platform::Result<void> AbortMultipartUpload(nuv::Client& client,
                                                          const std::string& bucket,
                                                          const std::string& object,
                                                          const std::string& uploadId,
                                                          const YotContext& context);

// Lists the parts under uploadId, optionally from PartNumberMarker and up to MaxParts.
platform::Result<ListPartsResult> ListParts(nuv::Client& client,
                                                          const std::string& bucket,
                                                          const std::string& object,
                                                          const std::string& uploadId,
                                                          const ListPartsArgs* args,
                                                          const YotContext& context);

// Lists uploads at bucket level, filtered by the optional delimiter, key marker, prefix and
// maximum count.
platform::Result<ListMultipartUploadsResult> ListMultipartUploads(
    nuv::Client& client, const std::string& bucket, const ListMultipartUploadsArgs* args,
    const YotContext& context);

}  // namespace nuv::yot::api
