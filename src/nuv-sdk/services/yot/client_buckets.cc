/*
 * Exposes bucket-level operations on Client. Most of them forward straight to the matching api::
 * request function, passing the client itself and the shared *YotContext. A few add logic on top.
 * SimpleListObjects packs loose parameters into ListObjectsArgs. DoesBucketExist and IsNsBucket
 * interpret the HEAD answer. YotShareLinkGet goes to ShareLinkEndpoint and does not use the
 * context. Both bucket probes go through api::HeadBucket.
 */
#include "nuv-sdk/services/yot/api/request_rules.h"
#include "nuv-sdk/services/yot/client.h"

namespace nuv::yot {
namespace {

// True only for a service error whose status_code equals status. Transport errors and other
// non-service errors never match, so callers pass them through as failures.
bool isServiceStatus(const platform::Error& error, int status) {
  return error.IsServiceError() && error.ServiceFields()->status_code == status;
}

}  // namespace

platform::Result<api::ListBucketsResult> Client::ListBuckets() {
  return api::ListBuckets(*this, *YotContext);
}

platform::Result<api::ListObjectsResult> Client::ListObjects(const std::string& bucket,
                                                             const api::ListObjectsArgs* args) {
  return api::ListObjects(*this, bucket, args, *YotContext);
}

platform::Result<api::ListObjectsResult> Client::ListObjectVersions(
    const std::string& bucket, const api::ListObjectsArgs* args) {
  return api::ListObjectsVersions(*this, bucket, args, *YotContext);
}

platform::Result<api::ListObjectsResult> Client::SimpleListObjects(const std::string& bucket,
                                                                   const std::string& prefix,
                                                                   int64_t maxKeys,
                                                                   const std::string& marker,
                                                                   const std::string& delimiter) {
  // Fields are in ListObjectsArgs order: delimiter, marker, maxKeys, prefix, then an empty final
  // field. This is not the order of this method's own parameters, so the two must not be lined up
  // by position.
  const api::ListObjectsArgs args{delimiter, marker, maxKeys, prefix, ""};
  return ListObjects(bucket, &args);
}

platform::Result<void> Client::HeadBucket(const std::string& bucket) {
  // Only the outcome is kept and the response is dropped. IsNsBucket therefore calls
  // api::HeadBucket itself, because it needs the response headers.
  return api::HeadBucket(*this, bucket, *YotContext).Outcome;
}

platform::Result<bool> Client::DoesBucketExist(const std::string& bucket) {
  const auto head = HeadBucket(bucket);
  if (head) return true;
  // A 403 means the bucket answered but this caller may not read it, so it counts as existing. Any
  // status other than 403 or 404, and any non-service error, is returned as a failure rather than
  // as true or false.
  if (isServiceStatus(head.error(), 403)) return true;
  if (isServiceStatus(head.error(), 404)) return false;
  return platform::Fail(head.error());
}

bool Client::IsNsBucket(const std::string& bucket) {
  const api::HeadBucketAnswer head = api::HeadBucket(*this, bucket, *YotContext);
  // A 403 still carries a response whose headers are inspected below. Any other failure answers
  // false rather than an error, so callers cannot tell "not a namespace bucket" from "request
  // failed".
  if (!head.Outcome && !isServiceStatus(head.Outcome.error(), 403)) return false;
  // The comparison is exact and case-sensitive: only the header value "namespace" makes this true,
  // and an absent header gives false.
  return head.Response.Header(api::toHttpHeaderKey("x-nuv-bucket-type")) == "namespace";
}

platform::Result<std::string> Client::PutBucket(const std::string& bucket) {
  return api::PutBucket(*this, bucket, nullptr, *YotContext);
}

platform::Result<std::string> Client::PutBucketWithArgs(const std::string& bucket,
                                                        const api::PutBucketArgs& args) {
  return api::PutBucket(*this, bucket, &args, *YotContext);
}

platform::Result<void> Client::DeleteBucket(const std::string& bucket) {
  return api::DeleteBucket(*this, bucket, *YotContext);
}

platform::Result<std::string> Client::GetBucketLocation(const std::string& bucket) {
  return api::GetBucketLocation(*this, bucket, *YotContext);
}

platform::Result<std::string> Client::YotShareLinkGet(const std::string& bucket,
                                                      const std::string& prefix,
                                                      const std::string& shareCode,
                                                      int64_t durationSeconds) {
  return api::GetYotShareLink(*this, ShareLinkEndpoint, bucket, prefix, shareCode,
                              durationSeconds);
}

}  // namespace nuv::yot
