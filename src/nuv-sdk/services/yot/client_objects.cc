/*
 * Object upload and read operations on Client. Every put variant ends in api::PutObject. PutObject
 * and its byte, string, stream and file forms reduce the answer to its ETag through etagOf. The
 * *WithCallback forms return the whole PutObjectAnswer instead. Both file forms share putFromFile,
 * so they send the same request and differ only in what they return. GetObject, GetObjectMeta and
 * GetObjectAcl forward to their api:: functions with *YotContext.
 */
#include "nuv-sdk/services/yot/client.h"

#include "nuv-sdk/services/yot/body_forms.h"

namespace nuv::yot {
namespace {

// Turns a put answer into its ETag. Any failure passes through unchanged, so callers see the api
// error rather than a new one.
platform::Result<std::string> etagOf(platform::Result<api::PutObjectAnswer> answer) {
  if (!answer) return platform::Fail(answer.error());
  return answer->ETag;
}

}  // namespace

platform::Result<std::string> Client::PutObject(const std::string& bucket,
                                                const std::string& object, const Body* body,
                                                const api::PutObjectArgs* args) {
  // The rest of the answer is dropped; use PutObjectWithCallback when more than the ETag is
  // needed.
  return etagOf(api::PutObject(*this, bucket, object, body, args, *YotContext));
}

platform::Result<std::string> Client::BasicPutObject(const std::string& bucket,
                                                     const std::string& object, const Body* body) {
  return PutObject(bucket, object, body, nullptr);
}

platform::Result<std::string> Client::PutObjectFromBytes(const std::string& bucket,
                                                         const std::string& object,
                                                         std::string bytes,
                                                         const api::PutObjectArgs* args) {
  // The bytes are moved into the body. If building it fails, the call returns before any request
  // is sent.
  auto body = NewBodyFromBytes(std::move(bytes));
  if (!body) return platform::Fail(body.error());
  // &*body points at a local, so the Body is valid only during this call.
  return PutObject(bucket, object, &*body, args);
}

platform::Result<std::string> Client::PutObjectFromString(const std::string& bucket,
                                                          const std::string& object,
                                                          std::string text,
                                                          const api::PutObjectArgs* args) {
  // Same flow as PutObjectFromBytes, but the body is built with NewBodyFromString.
  auto body = NewBodyFromString(std::move(text));
  if (!body) return platform::Fail(body.error());
  return PutObject(bucket, object, &*body, args);
}

platform::Result<api::PutObjectAnswer> Client::putFromFile(const std::string& bucket,
                                                           const std::string& object,
                                                           const std::string& fileName,
                                                           const api::PutObjectArgs* args) {
  // Returns the full answer, so PutObjectFromFile can keep only the ETag while
  // PutObjectFromFileWithCallback returns all of it.
  return sendWithOwnBody(NewBodyFromFile(fileName), [&](const Body* body) {
    return api::PutObject(*this, bucket, object, body, args, *YotContext);
  });
}

platform::Result<std::string> Client::PutObjectFromFile(const std::string& bucket,
                                                        const std::string& object,
                                                        const std::string& fileName,
                                                        const api::PutObjectArgs* args) {
  return etagOf(putFromFile(bucket, object, fileName, args));
}

platform::Result<std::string> Client::PutObjectFromStream(const std::string& bucket,
                                                          const std::string& object,
                                                          platform::http::ByteStream& stream,
                                                          const api::PutObjectArgs* args) {
  auto body = NewBodyFromSizedReader(stream, -1);
  // A failure from NewBodyFromSizedReader ends the call before any request is sent.
  if (!body) return platform::Fail(body.error());
  return PutObject(bucket, object, &*body, args);
}

platform::Result<api::PutObjectAnswer> Client::PutObjectWithCallback(
    const std::string& bucket, const std::string& object, const Body* body,
    const api::PutObjectArgs* args) {
  // Same request as PutObject, but the whole answer is returned instead of just its ETag.
  return api::PutObject(*this, bucket, object, body, args, *YotContext);
}

platform::Result<api::PutObjectAnswer> Client::PutObjectFromFileWithCallback(
    const std::string& bucket, const std::string& object, const std::string& fileName,
    const api::PutObjectArgs* args) {
  return putFromFile(bucket, object, fileName, args);
}

platform::Result<api::GetObjectResult> Client::GetObject(
    const std::string& bucket, const std::string& object,
    const std::map<std::string, std::string>* responseHeaders, const std::vector<int64_t>& ranges) {
  // responseHeaders and ranges are passed through as given. BasicGetObject sends no header
  // overrides and an empty range list.
  return api::GetObject(*this, bucket, object, responseHeaders, ranges, *YotContext);
}

platform::Result<api::GetObjectResult> Client::BasicGetObject(const std::string& bucket,
                                                              const std::string& object) {
  return GetObject(bucket, object, nullptr, {});
}

platform::Result<api::GetObjectMetaResult> Client::GetObjectMeta(const std::string& bucket,
                                                                 const std::string& object) {
  return api::GetObjectMeta(*this, bucket, object, *YotContext);
}

platform::Result<api::GetObjectAclResult> Client::GetObjectAcl(const std::string& bucket,
                                                               const std::string& object) {
  return api::GetObjectAcl(*this, bucket, object, *YotContext);
}

}  // namespace nuv::yot
