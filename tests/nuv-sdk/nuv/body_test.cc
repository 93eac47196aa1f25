/*
 * Tests the Body constructors: from strings and bytes, with size and a base64 MD5; from a whole
 * file; from a section of a descriptor the caller owns; and from a reader with a given size. It
 * also checks the length and headers that NuvRequest::SetBody sets from a body.
 */
#include "nuv-sdk/nuv/body.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "nuv-sdk/nuv/nuv_request.h"
#include "tests/platform/http/streams.h"

namespace nuv {
namespace {

using testing_http::ReadAll;

TEST(BodyTest, FromBytesAndEmpty) {
  auto body = NewBodyFromString("hello");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->Size(), 5);
  EXPECT_EQ(body->ContentMD5(), "XUFAKrxLKna5cZ2REBfFkg==");
  EXPECT_EQ(ReadAll(*body->Stream()).value(), "hello");

  auto empty = NewBodyFromBytes("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Size(), 0);
  EXPECT_EQ(empty->ContentMD5(), "1B2M2Y8AsgTpgAmY7PhCfg==");
  NuvRequest request;
  request.SetBody(*empty);
  // An empty body sets length 0 and adds no headers at all.
  EXPECT_EQ(request.Length(), 0);
  EXPECT_TRUE(request.Headers().empty());

  request.SetBody(*body);
  EXPECT_EQ(request.Length(), 5);
  // A non-empty body adds both Content-Md5 and Content-Length.
  EXPECT_EQ(request.Header("Content-Md5"), "XUFAKrxLKna5cZ2REBfFkg==");
  EXPECT_EQ(request.Header("Content-Length"), "5");
}

TEST(BodyTest, FromFileAndSection) {
  const std::string path = ::testing::TempDir() + "/body_test.txt";
  std::ofstream(path) << "0123456789";
  auto whole = NewBodyFromFile(path);
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->Size(), 10);
  EXPECT_EQ(ReadAll(*whole->Stream()).value(), "0123456789");
  // A file body can be rewound and read again from the start.
  ASSERT_TRUE(whole->Stream()->Rewind());
  EXPECT_EQ(ReadAll(*whole->Stream()).value(), "0123456789");
  whole->Stream()->Close();
  // The body opened from a path owns its file, so reading after Close fails.
  EXPECT_FALSE(ReadAll(*whole->Stream())) << "closing the stream closed the file";

  const int fd = open(path.c_str(), O_RDONLY);
  // Offset 3 and length 4 of "0123456789" give "3456".
  auto section = NewBodyFromSectionFile(fd, 3, 4);
  ASSERT_TRUE(section);
  EXPECT_EQ(section->Size(), 4);
  EXPECT_EQ(ReadAll(*section->Stream()).value(), "3456");
  section->Stream()->Close();
  char c;
  // Closing the section's stream leaves the caller's descriptor open and readable.
  EXPECT_EQ(read(fd, &c, 1), 1) << "the caller's file stays open";
  close(fd);

  auto missing = NewBodyFromFile(path + ".missing");
  ASSERT_FALSE(missing);
  unlink(path.c_str());
}

TEST(BodyTest, FromSizedReader) {
  testing_http::StringStream four("abcd");
  // Asking for 10 bytes from a 4-byte reader fails with "EOF"; -1 reads to the end and gives 4
  // bytes, and 3 from 6 takes only "abc".
  auto short_read = NewBodyFromSizedReader(four, 10);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().Message(), "EOF");

  testing_http::StringStream again("abcd");
  auto to_end = NewBodyFromSizedReader(again, -1);
  ASSERT_TRUE(to_end);
  EXPECT_EQ(to_end->Size(), 4);

  testing_http::StringStream longer("abcdef");
  auto exact = NewBodyFromSizedReader(longer, 3);
  ASSERT_TRUE(exact);
  EXPECT_EQ(ReadAll(*exact->Stream()).value(), "abc");
}

}  // namespace
}  // namespace nuv
