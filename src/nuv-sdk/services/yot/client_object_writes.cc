/*
 * Object write operations other than plain puts: server-side copy, append, and fetch from a URL.
 * CopyObject, AppendObject and FetchObject forward to their api:: functions with *YotContext. The
 * Basic* forms pass no args, and the Simple* forms build the args struct from a few parameters.
 * Append can start from a Body, a string or a file. The string and file forms go through
 * sendWithOwnBody to SimpleAppendObject, so the body they build exists only for that call.
 */
#include "nuv-sdk/services/yot/body_forms.h"
#include "nuv-sdk/services/yot/client.h"

namespace nuv::yot {

platform::Result<api::CopyObjectResult> Client::CopyObject(const std::string& bucket,
                                                           const std::string& object,
                                                           const std::string& sourceBucket,
                                                           const std::string& sourceObject,
                                                           const api::CopyObjectArgs* args) {
  // The copy source is "/sourceBucket/sourceObject", concatenated without escaping. For example,
  // sourceBucket "src" and sourceObject "a.txt" give "/src/a.txt".
  return api::CopyObject(*this, bucket, object, "/" + sourceBucket + "/" + sourceObject, args,
                         *YotContext);
}

platform::Result<api::CopyObjectResult> Client::BasicCopyObject(const std::string& bucket,
                                                                const std::string& object,
                                                                const std::string& sourceBucket,
                                                                const std::string& sourceObject) {
  // Null args, so only the two locations shape the copy request.
  return CopyObject(bucket, object, sourceBucket, sourceObject, nullptr);
}

platform::Result<api::AppendObjectResult> Client::AppendObject(const std::string& bucket,
                                                               const std::string& object,
                                                               const Body* content,
                                                               const api::AppendObjectArgs* args) {
  return api::AppendObject(*this, bucket, object, content, args, *YotContext);
}

platform::Result<api::AppendObjectResult> Client::SimpleAppendObject(const std::string& bucket,
                                                                     const std::string& object,
                                                                     const Body* content,
                                                                     int64_t offset) {
  // Only Offset is set; every other append option keeps its default, so callers that need more
  // must use AppendObject.
  api::AppendObjectArgs args;
  // offset is passed through without any check here.
  args.Offset = offset;
  return AppendObject(bucket, object, content, &args);
}

platform::Result<api::AppendObjectResult> Client::SimpleAppendObjectFromString(
    const std::string& bucket, const std::string& object, std::string text, int64_t offset) {
  // The lambda captures bucket, object and offset by reference and is called with the body built
  // from text.
  return sendWithOwnBody(NewBodyFromString(std::move(text)), [&](const Body* body) {
    return SimpleAppendObject(bucket, object, body, offset);
  });
}

platform::Result<api::AppendObjectResult> Client::SimpleAppendObjectFromFile(
    const std::string& bucket, const std::string& object, const std::string& path,
    int64_t offset) {
  // Same as the string form, but the body is built from the file at path.
  return sendWithOwnBody(NewBodyFromFile(path), [&](const Body* body) {
    return SimpleAppendObject(bucket, object, body, offset);
  });
}

platform::Result<api::FetchObjectResult> Client::FetchObject(const std::string& bucket,
                                                             const std::string& object,
                                                             const std::string& sourceUrl,
                                                             const api::FetchObjectArgs* args) {
  return api::FetchObject(*this, bucket, object, sourceUrl, args, *YotContext);
}

platform::Result<api::FetchObjectResult> Client::BasicFetchObject(const std::string& bucket,
                                                                  const std::string& object,
                                                                  const std::string& sourceUrl) {
  return FetchObject(bucket, object, sourceUrl, nullptr);
}

platform::Result<api::FetchObjectResult> Client::SimpleFetchObject(const std::string& bucket,
                                                                   const std::string& object,
                                                                   const std::string& sourceUrl,
                                                                   const std::string& mode,
                                                                   const std::string& storageClass) {
  // Fields are in FetchObjectArgs order: mode, storageClass, then an empty third field.
  const api::FetchObjectArgs args{mode, storageClass, ""};
  return FetchObject(bucket, object, sourceUrl, &args);
}

}  // namespace nuv::yot
