/*
 * Multipart upload operations on Client, each forwarding to the api:: function of the same purpose
 * with *YotContext. A multipart upload is driven in order. InitiateMultipartUpload yields the
 * upload id. UploadPart, UploadPartFromBytes or UploadPartCopy then send numbered parts under that
 * id. CompleteMultipartUpload or AbortMultipartUpload ends the upload, and ListParts and
 * ListMultipartUploads inspect uploads still in progress. The Basic* methods are the same calls
 * with an empty content type or null args. CompleteMultipartUploadFromStruct builds the completion
 * request body from a part list.
 */
#include "nuv-sdk/services/yot/client.h"

namespace nuv::yot {

platform::Result<api::InitiateMultipartUploadResult> Client::InitiateMultipartUpload(
    const std::string& bucket, const std::string& object, const std::string& contentType,
    const api::InitiateMultipartUploadArgs* args) {
  return api::InitiateMultipartUpload(*this, bucket, object, contentType, args, *YotContext);
}

platform::Result<api::InitiateMultipartUploadResult> Client::BasicInitiateMultipartUpload(
    const std::string& bucket, const std::string& object) {
  // An empty content type and null args. Whatever defaults then apply are decided inside
  // api::InitiateMultipartUpload, not here.
  return InitiateMultipartUpload(bucket, object, "", nullptr);
}

platform::Result<std::string> Client::UploadPart(const std::string& bucket,
                                                 const std::string& object,
                                                 const std::string& uploadId, int partNumber,
                                                 const Body* content,
                                                 const api::UploadPartArgs* args) {
  return api::UploadPart(*this, bucket, object, uploadId, partNumber, content, args, *YotContext);
}

platform::Result<std::string> Client::BasicUploadPart(const std::string& bucket,
                                                      const std::string& object,
                                                      const std::string& uploadId, int partNumber,
                                                      const Body* content) {
  // Null args, so only the upload id, part number and content shape the request.
  return UploadPart(bucket, object, uploadId, partNumber, content, nullptr);
}

platform::Result<std::string> Client::UploadPartFromBytes(
    const std::string& bucket, const std::string& object, const std::string& uploadId,
    int partNumber, const std::optional<std::string_view>& content,
    const api::UploadPartArgs* args) {
  // Only a view of the bytes is passed, so the memory behind content must stay alive until this
  // call returns. An empty optional is forwarded as is.
  return api::UploadPartFromBytes(*this, bucket, object, uploadId, partNumber, content, args,
                                  *YotContext);
}

platform::Result<api::CopyObjectResult> Client::UploadPartCopy(
    const std::string& bucket, const std::string& object, const std::string& sourceBucket,
    const std::string& sourceObject, const std::string& uploadId, int partNumber,
    const api::UploadPartCopyArgs* args) {
  // The copy source is built as "/bucket/object", with no escaping. For example, sourceBucket
  // "src" and sourceObject "a/b.txt" give "/src/a/b.txt". Note that api::UploadPartCopy takes
  // partNumber before uploadId, the reverse of this method's parameter order.
  return api::UploadPartCopy(*this, bucket, object, "/" + sourceBucket + "/" + sourceObject,
                             partNumber, uploadId, args, *YotContext);
}

platform::Result<api::CopyObjectResult> Client::BasicUploadPartCopy(
    const std::string& bucket, const std::string& object, const std::string& sourceBucket,
    const std::string& sourceObject, const std::string& uploadId, int partNumber) {
  return UploadPartCopy(bucket, object, sourceBucket, sourceObject, uploadId, partNumber, nullptr);
}

platform::Result<api::CompleteMultipartUploadResult> Client::CompleteMultipartUpload(
    const std::string& bucket, const std::string& object, const std::string& uploadId,
    const Body* body, const api::CompleteMultipartUploadArgs* args) {
  return api::CompleteMultipartUpload(*this, bucket, object, uploadId, body, args, *YotContext);
}

platform::Result<api::CompleteMultipartUploadResult> Client::CompleteMultipartUploadFromStruct(
    const std::string& bucket, const std::string& object, const std::string& uploadId,
    const api::CompleteMultipartUploadArgs& args) {
  // The part list in args.Parts is encoded into the request body, and args itself is passed along
  // as well. The body therefore reflects the parts as they are at the moment of this call.
  auto body = NewBodyFromBytes(api::encodeCompleteParts(args.Parts));
  // If the body cannot be built, the call fails here and no request is sent.
  if (!body) return platform::Fail(body.error());
  // body is a local owned by this frame, so the pointer handed down stays valid only for this
  // synchronous call.
  return CompleteMultipartUpload(bucket, object, uploadId, &*body, &args);
}

platform::Result<void> Client::AbortMultipartUpload(const std::string& bucket,
                                                    const std::string& object,
                                                    const std::string& uploadId) {
  return api::AbortMultipartUpload(*this, bucket, object, uploadId, *YotContext);
}

platform::Result<api::ListPartsResult> Client::ListParts(const std::string& bucket,
                                                         const std::string& object,
                                                         const std::string& uploadId,
                                                         const api::ListPartsArgs* args) {
  return api::ListParts(*this, bucket, object, uploadId, args, *YotContext);
}

platform::Result<api::ListPartsResult> Client::BasicListParts(const std::string& bucket,
                                                              const std::string& object,
                                                              const std::string& uploadId) {
  // Same request as ListParts, with no listing options.
  return ListParts(bucket, object, uploadId, nullptr);
}

platform::Result<api::ListMultipartUploadsResult> Client::ListMultipartUploads(
    const std::string& bucket, const api::ListMultipartUploadsArgs* args) {
  return api::ListMultipartUploads(*this, bucket, args, *YotContext);
}

platform::Result<api::ListMultipartUploadsResult> Client::BasicListMultipartUploads(
    const std::string& bucket) {
  // Same request as ListMultipartUploads, with no listing options.
  return ListMultipartUploads(bucket, nullptr);
}

}  // namespace nuv::yot
