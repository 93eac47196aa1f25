/*
 * Tests turning a slice line into a copy task. SplitSliceLine breaks a line into fields,
 * IsTaskLine decides whether the fields name an object, and MakeSliceTask builds a task from a
 * SliceTaskSource's prototype, the fields, a byte offset and a creation time. The fields are an
 * escaped source name, a storage class, a size, and an optional escaped destination name. For a
 * URL list, the first field is an escaped URL whose path supplies the object name; a URL that
 * yields no name produces an ErrTask. Size parsing, the mapping of provider names to migration
 * types, and URL path decoding are tested separately.
 */
#include "agent/slice_task.h"

#include <gtest/gtest.h>

#include <limits>

#include "agent/slice_url.h"
#include "common/task_info.h"

namespace agent {
namespace {

// Every task copies this prototype (migration m1, bucket src, three retries); url_list and
// keep_path vary per case.
SliceTaskSource Source(bool url_list = false, bool keep_path = false) {
  SliceTaskSource source;
  source.prototype->MigTaskInfoID = "m1";
  source.prototype->SrcBucketName = "src";
  source.prototype->MaxRetryTime = 3;
  source.url_list = url_list;
  source.keep_path = keep_path;
  return source;
}

struct LineCase {
  const char* line;
  bool url_list;
  bool keep_path;
  const char* src_name;
  const char* dst_name;
  const char* storage_class;
  int64_t size;
  const char* url;
  bool err_task;
};

TEST(SliceTask, LinesBecomeTasks) {
  // A fourth field names the destination, and any fifth field is ignored. The double space in
  // "a.jpg  STANDARD 10" makes an empty field, so the storage class is empty, "STANDARD" parses as
  // size 0, and "10" becomes the destination. A "+" decodes to a space, and a bad escape is kept
  // as written. "%2520" becomes "%20" because the line is unescaped once and the URL keeps its own
  // escapes. A URL's query is not part of the name. A URL with no file name, no path, a bad port
  // or a bad escape keeps the decoded URL as its name and becomes an ErrTask.
  const LineCase cases[] = {
      {"photos%2Fa.jpg STANDARD 1024\n", false, false, "photos/a.jpg", "photos/a.jpg", "STANDARD", 1024, "", false},
      {"photos%2Fa.jpg STANDARD 1024 b%2Fc.jpg", false, false, "photos/a.jpg", "b/c.jpg", "STANDARD", 1024, "", false},
      {"a STANDARD 1024 b%2Fc.jpg extra", false, false, "a", "a", "STANDARD", 1024, "", false},
      {"a.jpg  STANDARD 10", false, false, "a.jpg", "10", "", 0, "", false},
      {"a+b%20c.jpg IA 5\r\n", false, false, "a b c.jpg", "a b c.jpg", "IA", 5, "", false},
      {"bad%zz IA 5", false, false, "bad%zz", "bad%zz", "IA", 5, "", false},
      {"a STANDARD 5 bad%zz", false, false, "a", "a", "STANDARD", 5, "", false},
      {"https%3A%2F%2Fh%2Fdir%2Fa.jpg STANDARD 10", true, false, "a.jpg", "a.jpg", "STANDARD", 10,
       "https://h/dir/a.jpg", false},
      {"https%3A%2F%2Fh%2Fdir%2Fa.jpg STANDARD 10", true, true, "dir/a.jpg", "dir/a.jpg", "STANDARD", 10,
       "https://h/dir/a.jpg", false},
      {"https%3A%2F%2Fh%2Fd%2520x%2Fa.jpg%3Fsig%3D1 S 1 n.jpg", true, false, "a.jpg", "n.jpg", "S", 1,
       "https://h/d%20x/a.jpg?sig=1", false},
      {"https%3A%2F%2Fh%2Fdir%2F STANDARD 10", true, false, "https://h/dir/", "https://h/dir/", "STANDARD", 10, "",
       true},
      {"https%3A%2F%2Fh STANDARD 10", true, false, "https://h", "https://h", "STANDARD", 10, "", true},
      {"https%3A%2F%2Fh%3Ax%2Fa STANDARD 10", true, false, "https://h:x/a", "https://h:x/a", "STANDARD", 10, "",
       true},
      {"https%3A%2F%2Fh%2F%25zz STANDARD 10", true, false, "https://h/%zz", "https://h/%zz", "STANDARD", 10, "", true},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const auto fields = SplitSliceLine(c.line);
    ASSERT_TRUE(IsTaskLine(fields));
    // The offset 77 and creation time 1000 are copied onto the task unchanged.
    const auto task = MakeSliceTask(Source(c.url_list, c.keep_path), fields, 77, 1000);
    EXPECT_EQ(task->SrcObjectName, c.src_name);
    // The destination is read through toTranstask because the task leaves DstObjectName empty when
    // it equals the source name.
    EXPECT_EQ(common::toTranstask(*task).DstObjectName, c.dst_name);
    EXPECT_EQ(task->SrcStorageClass, c.storage_class);
    EXPECT_EQ(task->ObjectSize, c.size);
    EXPECT_EQ(task->SrcObjectURL, c.url);
    EXPECT_EQ(task->ErrTask, c.err_task);
    EXPECT_EQ(task->Offset, 77);
    EXPECT_EQ(task->TaskCreatetime, 1000);
    EXPECT_EQ(task->Status, common::TaskStatusReady);
    EXPECT_EQ(task->Prototype().MaxRetryTime, 3);
    // A destination name equal to the source name is not stored twice.
    EXPECT_EQ(task->DstObjectName.empty(), std::string(c.dst_name) == c.src_name);
  }
}

TEST(SliceTask, LinesWithoutAnObjectAreNoTasks) {
  // A line of only spaces and CRLF gives no fields at all.
  EXPECT_TRUE(SplitSliceLine("  \r\n").empty());
  // A name and a storage class without a size is not a task line.
  EXPECT_FALSE(IsTaskLine(SplitSliceLine("a STANDARD\n")));
  // The count of 3 shows that the doubled inner space makes an empty field while the outer spaces
  // do not.
  EXPECT_EQ(SplitSliceLine(" a  b ").size(), 3u);
}

TEST(SliceTask, SizeField) {
  // A leading sign is accepted, and any text that is not a whole decimal number, including an
  // empty one, parses as 0 rather than failing. int64 max is accepted.
  const std::pair<const char*, int64_t> sizes[] = {
      {"1024", 1024}, {"+7", 7}, {"-0", 0}, {"", 0}, {"12a", 0}, {"+", 0}, {"-", 0}, {"1.5", 0}, {"-1.5", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& [text, size] : sizes) EXPECT_EQ(ParseSliceSize(text).value(), size) << text;
  // Only negative values and values beyond int64 are errors. "-0" passes as 0, while
  // "-9223372036854775808" fits in int64 but is refused as negative.
  const std::pair<const char*, const char*> refused[] = {
      {"-7", "object size -7 is negative"},
      {"-9223372036854775808", "object size -9223372036854775808 is negative"},
      {"9223372036854775808", "object size 9223372036854775808 is beyond the int64 range"},
      {"+99999999999999999999", "object size +99999999999999999999 is beyond the int64 range"},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(ParseSliceSize(text).error().Message(), error) << text;
}

// A size that names no object a worker could copy or a budget could charge fails its object
// as the task is made: the task has ended and never reaches the pool.
TEST(SliceTask, ALineWithARefusedSizeEndsFailed) {
  // A size of -131072 gives a task that is already finished: Status is Success but Succeeded is
  // false, CurRetryTime equals the prototype's 3, and the size is 0, while the name, class and
  // offset are still filled in.
  const auto task = MakeSliceTask(Source(), SplitSliceLine("photos%2Fa.jpg STANDARD -131072"), 40, 1000);
  EXPECT_EQ(task->Status, common::TaskStatusSuccess);
  EXPECT_FALSE(task->Succeeded);
  EXPECT_EQ(task->CurRetryTime, task->Prototype().MaxRetryTime);
  EXPECT_EQ(task->ErrorInfo, "object size -131072 is negative");
  EXPECT_EQ(task->ObjectSize, 0);
  EXPECT_EQ(task->SrcObjectName, "photos/a.jpg");
  EXPECT_EQ(task->SrcStorageClass, "STANDARD");
  EXPECT_EQ(task->Offset, 40);
}

TEST(SliceTask, SourceTypes) {
  // Provider names match regardless of case. A FILESYSTEM source's destination changes the result,
  // an S3 source's does not, and an unknown provider gives 0.
  EXPECT_EQ(SliceSourceType("s3", "yot.example"), common::MigrateFromS3ToYOT);
  EXPECT_EQ(SliceSourceType("Http", ""), common::MigrateFromHTTPToYOT);
  EXPECT_EQ(SliceSourceType("YOT", "filesystem"), common::MigrateFromYOTToFS);
  EXPECT_EQ(SliceSourceType("FILESYSTEM", "FILESYSTEM"), common::MigrateFromFSToFS);
  EXPECT_EQ(SliceSourceType("FILESYSTEM", "yot"), common::MigrateFromFSToYOT);
  EXPECT_EQ(SliceSourceType("S3", "FILESYSTEM"), common::MigrateFromS3ToYOT);
  EXPECT_EQ(SliceSourceType("nobody", ""), 0);
}

TEST(SliceURL, PathsAndRefusals) {
  // Only the path is returned, with %2F decoded and "+" left as is; userinfo, host, port, query
  // and fragment are dropped. The bad escape in the query is not checked, though one in the
  // fragment fails below.
  EXPECT_EQ(DecodedURLPath("http://u:p@h:80/a%2Fb+c?q=%zz#f").value(), "/a/b+c");
  EXPECT_EQ(DecodedURLPath("/x/y").value(), "/x/y");
  // A URL with a scheme but no "//" authority gives an empty path, not an error.
  EXPECT_EQ(DecodedURLPath("mailto:x/y").value(), "");
  EXPECT_EQ(DecodedURLPath("http://[::1]:8080/z").value(), "/z");
  // These are refused: a control byte, an empty scheme, a scheme starting with a digit, a
  // non-numeric port, a truncated escape, and a bad escape in the fragment.
  for (const char* bad : {"http://h/a\x01", ":nothing", "1a:b/c", "http://h:8o/a", "http://h/%1", "http://h/a#%x"}) {
    const auto path = DecodedURLPath(bad);
    ASSERT_FALSE(path.has_value()) << bad;
    // The error text must not contain "http", so it does not repeat the URL given to it.
    EXPECT_EQ(path.error().Message().find("http"), std::string::npos) << path.error().Message();
  }
}

}  // namespace
}  // namespace agent
