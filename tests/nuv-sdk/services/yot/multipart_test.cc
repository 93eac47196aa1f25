/*
 * Drives multipart uploads against the fake store. It covers initiating with arguments, uploading
 * parts from several threads at once, completing with an exact JSON body, aborting, and refusing
 * bad arguments before anything is sent. Later tests check two things the store does not serve:
 * the initiate answer is read whatever the letter case of its keys, and listing and part-copy
 * calls put their parameters on the request.
 */
#include <future>
#include <thread>

#include "nuv-sdk/services/yot/client.h"
#include "tests/nuv-sdk/services/yot/yot_fixture.h"

namespace nuv::yot {
namespace {

using fakes::Fault;

TEST_F(YotStoreTest, UploadsPartsConcurrentlyAndCompletesWithExactJson) {
  api::InitiateMultipartUploadArgs init_args;
  init_args.StorageClass = "STANDARD_IA";
  init_args.CannedAcl = "public-read";
  init_args.TaggingDirective = "COPY";
  auto init = client_->InitiateMultipartUpload("b", "movie.jpg", "", &init_args);
  ASSERT_TRUE(init) << init.error().Message();
  EXPECT_EQ(init->Bucket, "b");
  EXPECT_EQ(init->Key, "movie.jpg");
  const auto initiate = store_.Requests().back();
  EXPECT_EQ(initiate.Header("Content-Type"), "application/octet-stream");
  // A tagging directive is accepted in the arguments but is not sent when the upload is initiated.
  EXPECT_FALSE(initiate.HasHeader("x-nuv-tagging-directive"));
  EXPECT_EQ(store_.Upload(init->UploadId).attributes.storage_class, "STANDARD_IA");

  // Each part waits a little in the store, so the uploads overlap.
  store_.AddFault(Fault::Delay(std::chrono::milliseconds(150)).OnParam("partNumber").Times(-1));
  constexpr int kParts = 4;
  const size_t part_size = 1048576;  // large enough to ask for "100-continue"
  std::vector<std::future<platform::Result<std::string>>> uploads;
  for (int n = 1; n <= kParts; ++n) {
    // Each thread fills its part with its own byte, 'a'+n, so the assembled object shows whether
    // each part landed at its number's place. init is captured by reference and is read while the
    // futures are still running.
    uploads.push_back(std::async(std::launch::async, [&, n] {
      auto body = NewBodyFromBytes(std::string(part_size, static_cast<char>('a' + n)));
      return client_->BasicUploadPart("b", "movie.jpg", init->UploadId, n, &*body);
    }));
  }
  api::CompleteMultipartUploadArgs complete;
  // Collecting the futures from last to first and inserting each at the front leaves Parts in
  // ascending order 1, 2, 3, 4.
  for (int n = kParts; n >= 1; --n) {
    auto etag = uploads[n - 1].get();
    ASSERT_TRUE(etag) << etag.error().Message();
    complete.Parts.insert(complete.Parts.begin(), api::UploadInfoType{n, *etag});
  }
  store_.ClearFaults();
  // With each part held 150 ms, at least two must have been in the store at the same time.
  // Clearing the faults first keeps the delay off the requests that follow.
  EXPECT_GE(store_.Upload(init->UploadId).max_parts_in_flight, 2);

  complete.UserMeta = {{"origin", "src-bucket"}};
  auto done = client_->CompleteMultipartUploadFromStruct("b", "movie.jpg", init->UploadId, complete);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->Key, "movie.jpg");
  const auto sent = store_.Requests().back();
  // The expected body lists each part as partNumber then eTag, with a comma before each part after
  // the first.
  std::string want = "{\"parts\":[";
  for (const auto& part : complete.Parts) {
    want += std::string(part.PartNumber > 1 ? "," : "") + "{\"partNumber\":" +
            std::to_string(part.PartNumber) + ",\"eTag\":\"" + part.ETag + "\"}";
  }
  want += "]}";
  EXPECT_EQ(sent.body, want);
  EXPECT_EQ(sent.Header("x-nuv-meta-origin"), "src-bucket");

  const auto object = store_.GetObject("b", "movie.jpg");
  ASSERT_TRUE(object);
  const std::string data = object->data.str();
  // Four parts of 1048576 bytes make 4194304 bytes, and the byte at offset (n-1)*part_size must be
  // part n's fill byte.
  ASSERT_EQ(data.size(), kParts * part_size);
  for (int n = 1; n <= kParts; ++n) {
    EXPECT_EQ(data[(n - 1) * part_size], static_cast<char>('a' + n));
  }
  EXPECT_EQ(object->user_meta.at("origin"), "src-bucket");
  EXPECT_EQ(object->acl, "public-read");
  EXPECT_EQ(done->ETag, object->etag);
}

TEST_F(YotStoreTest, AbortsUploadsAndSendsPartsFromBytes) {
  auto init = client_->BasicInitiateMultipartUpload("b", "tmp");
  ASSERT_TRUE(init);
  auto etag = client_->UploadPartFromBytes("b", "tmp", init->UploadId, 1, std::string_view("bytes"), nullptr);
  ASSERT_TRUE(etag) << etag.error().Message();
  EXPECT_EQ(store_.Upload(init->UploadId).part_etags.at(1), *etag);
  // A part sent from bytes carries its own Content-Md5 header.
  EXPECT_TRUE(store_.Requests().back().HasHeader("Content-Md5"));

  // An absent byte source is refused with a message, and a null body is refused as well.
  auto absent = client_->UploadPartFromBytes("b", "tmp", init->UploadId, 2, std::nullopt, nullptr);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Message(), "upload part content should not be empty");
  EXPECT_FALSE(client_->BasicUploadPart("b", "tmp", init->UploadId, 2, nullptr));

  ASSERT_TRUE(client_->AbortMultipartUpload("b", "tmp", init->UploadId));
  EXPECT_EQ(store_.Upload(init->UploadId).status, fakes::UploadStatus::kAborted);
  // Once the upload is aborted the store no longer knows it, so a second abort is a service error
  // and no object is made.
  auto again = client_->AbortMultipartUpload("b", "tmp", init->UploadId);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().ServiceFields()->code, "NoSuchUpload");
  EXPECT_FALSE(store_.GetObject("b", "tmp"));
}

TEST_F(YotStoreTest, RefusesBadInitiationArguments) {
  struct Case {
    std::string storage_class;
    std::string acl;
    std::string want;
  };
  // The first case has no storage class and a bad ACL. The second has both wrong but reports only
  // the storage class, so the storage class is checked first.
  for (const auto& c : {Case{"", "authenticated-read", "invalid canned acl value: authenticated-read"},
                        Case{"cold", "bad", "invalid storage class value: cold"}}) {
    api::InitiateMultipartUploadArgs args;
    args.StorageClass = c.storage_class;
    args.CannedAcl = c.acl;
    auto init = client_->InitiateMultipartUpload("b", "k", "", &args);
    ASSERT_FALSE(init);
    EXPECT_TRUE(init.error().IsClientError());
    EXPECT_EQ(init.error().Message(), c.want);
  }
  auto no_body = client_->CompleteMultipartUpload("b", "k", "u", nullptr, nullptr);
  ASSERT_FALSE(no_body);
  EXPECT_EQ(no_body.error().Message(), "upload body info should not be emtpy");
  // Neither the refused initiations nor the completion without a body reached the store.
  EXPECT_TRUE(store_.Requests().empty());
}

}  // namespace
}  // namespace nuv::yot

namespace nuv::yot {
namespace {

// The fake store does not serve these; what matters is what goes out.
// The answer is read whatever the letter case of its keys; one without an upload id is an
// error, never an upload under an empty id.
TEST_F(YotStoreTest, InitiateReadsKeysInAnyCaseAndNeedsTheUploadId) {
  // The rewritten answer spells its keys with capitals; the client still finds the bucket, key and
  // upload id, and the store holds exactly that one upload.
  store_.AddFault(Fault::RewriteBody(&CapitalizedJsonKeys).OnParam("uploads"));
  auto init = client_->BasicInitiateMultipartUpload("b", "k");
  ASSERT_TRUE(init) << init.error().Message();
  EXPECT_EQ(init->Bucket, "b");
  EXPECT_EQ(init->Key, "k");
  EXPECT_EQ(store_.UploadIds(), std::vector<std::string>{init->UploadId});

  // An answer with bucket and key but no uploadId must fail rather than give back an empty id.
  store_.AddFault(
      Fault::RewriteBody([](const std::string&) { return std::string(R"({"bucket":"b","key":"k"})"); })
          .OnParam("uploads"));
  auto missing = client_->BasicInitiateMultipartUpload("b", "k");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "initiate multipart upload: the answer carries no uploadId");
}

TEST_F(YotStoreTest, ListingsAndPartCopySendTheirParameters) {
  api::ListPartsArgs list_args;
  // PartNumberMarker goes out as the string given, and an unset maxParts sends no parameter at
  // all.
  list_args.PartNumberMarker = "3";
  EXPECT_FALSE(client_->ListParts("b", "k", "u1", &list_args));
  auto sent = store_.Requests().back();
  EXPECT_EQ(sent.Param("uploadId"), "u1");
  EXPECT_EQ(sent.Param("partNumberMarker"), "3");
  EXPECT_FALSE(sent.HasParam("maxParts"));

  api::ListMultipartUploadsArgs uploads_args;
  // Listing uploads addresses the bucket path and carries the uploads parameter.
  uploads_args.MaxUploads = 5;
  uploads_args.Prefix = "p/";
  EXPECT_FALSE(client_->ListMultipartUploads("b", &uploads_args));
  sent = store_.Requests().back();
  EXPECT_EQ(sent.path, "/b");
  EXPECT_TRUE(sent.HasParam("uploads"));
  EXPECT_EQ(sent.Param("maxUploads"), "5");
  EXPECT_EQ(sent.Param("prefix"), "p/");

  // The copy source joins bucket and key as /bucket/key and escapes the blank in the key as %20.
  EXPECT_FALSE(client_->BasicUploadPartCopy("b", "k", "src", "dir/a b", "u1", 2));
  sent = store_.Requests().back();
  EXPECT_EQ(sent.Header("x-nuv-copy-source"), "/src/dir/a%20b");
  EXPECT_EQ(sent.Param("partNumber"), "2");
  EXPECT_EQ(sent.error_code, "NoSuchUpload");  // signed as sent, then judged
}

}  // namespace
}  // namespace nuv::yot
