#pragma once

// What the adapter tests share: the worker's process-wide objects, a task for one source
// object, and the bytes of a read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/task_info.h"
#include "mig_worker/sources/data_source.h"
#include "nuv-sdk/nuv/body.h"
#include "tests/mig_worker/worker_globals.h"

namespace worker::testing {

inline common::TaskInfo SourceTask(int32_t srcType, const std::string& ak, const std::string& sk,
                                   const std::string& endpoint, const std::string& bucket, const std::string& key,
                                   int64_t size) {
  common::TaskInfo t;
  t.SrcType = srcType;
  t.SrcAk = ak;
  t.SrcSk = sk;
  t.SrcEndpoint = endpoint;
  t.SrcBucketName = bucket;
  t.SrcObjectName = key;
  t.ObjectSize = size;
  return t;
}

inline std::string BodyText(const nuv::Body& body) {
  std::string out;
  char buf[8192];
  for (;;) {
    auto n = body.Stream()->Read(buf, sizeof buf);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

inline YotUploadInfo Whole(int64_t size) {
  YotUploadInfo info;
  info.contentLength = size;
  return info;
}
inline YotUploadInfo Part(int64_t first, int64_t last) {
  YotUploadInfo info;
  info.uploadID = "upload-1";
  info.partNumber = 1;
  info.rangeStart = first;
  info.rangeEnd = last;
  info.contentLength = last - first + 1;
  return info;
}

// Reads every part of a multipart plan of partSize bytes and checks each against the object.
inline void ExpectEveryPart(const DataSource& source, const std::string& object, int64_t partSize) {
  const int64_t size = static_cast<int64_t>(object.size());
  for (int64_t first = 0; first < size; first += partSize) {
    const int64_t last = std::min(first + partSize, size) - 1;
    SCOPED_TRACE(first);
    auto body = source.getBodyStream(Part(first, last));
    ASSERT_TRUE(body.has_value()) << body.error().Message();
    EXPECT_EQ(BodyText(*body), object.substr(first, last - first + 1));
  }
}

}  // namespace worker::testing
