/*
 * Checks that the %#v dump of a YotUploadInfo names the type and lists its five fields in
 * declaration order, with the string field quoted.
 */
#include <gtest/gtest.h>

#include "mig_worker/sources/data_source.h"
#include "platform/sprintf.h"

namespace worker {
namespace {

TEST(UploadInfoDump, ShowsEveryFieldInOrder) {
  EXPECT_EQ(platform::Sprintf("%#v", YotUploadInfo{"up", 2, 3, 4, 5}),
            "worker.YotUploadInfo{uploadID:\"up\", partNumber:2, rangeStart:3, rangeEnd:4, contentLength:5}");
}

}  // namespace
}  // namespace worker
