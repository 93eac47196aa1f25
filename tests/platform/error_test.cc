/*
 * Checks that Result carries either a value or an Error, that service and client errors keep their
 * kind and fields, and that errno errors read as strerror words them.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/errno_error.h"

namespace platform {
namespace {

Result<int> Half(int n) {
  // Any odd n fails, negatives included, since -3 % 2 is -1; 4 gives 2.
  if (n % 2 != 0) return Fail("odd");
  return n / 2;
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  ASSERT_TRUE(Half(4).has_value());
  EXPECT_EQ(*Half(4), 2);
  ASSERT_FALSE(Half(3).has_value());
  EXPECT_EQ(Half(3).error().Message(), "odd");
  EXPECT_EQ(Half(3).error().kind(), Error::Kind::kPlain);
}

TEST(ErrorTest, ServiceErrorKeepsItsFields) {
  Error e = Error::Service({"NoSuchKey", "gone", "req-1", 404}, "[Code: NoSuchKey; ...]");
  ASSERT_TRUE(e.IsServiceError());
  EXPECT_EQ(e.ServiceFields()->status_code, 404);
  EXPECT_TRUE(Error::Client("bad").IsClientError());
  // A plain Error has no service fields, so ServiceFields yields an empty optional.
  EXPECT_FALSE(Error("x").ServiceFields().has_value());
}

// The texts of system errors reach logs and reports, which must read as they always did.
TEST(ErrorTest, ErrnoErrorsReadAsTheSystemWordsThem) {
  EXPECT_EQ(ErrnoError("open /x/y", ENOENT).Message(), "open /x/y: No such file or directory");
  EXPECT_EQ(ErrnoError("read", EIO).kind(), Error::Kind::kPlain);
  // The list includes 0, -1 and 4000, so codes with no standard name must still match the strerror
  // text.
  for (int code : {0, EACCES, EINTR, ENOSPC, ECONNRESET, EHWPOISON, 4000, -1}) {
    const std::string expected = std::strerror(code);  // before its buffer is reused
    EXPECT_EQ(ErrnoText(code), expected) << code;
  }
}

}  // namespace
}  // namespace platform
