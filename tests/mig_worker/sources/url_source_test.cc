/*
 * Tests the HTTP and qarmo URL adapters against a loopback server whose routes act out good range
 * answers, servers that ignore or mislabel Range, chunked bodies without a length, error statuses,
 * and answers that break off or turn into errors. Routes bump the shared gets_ counter, so a test
 * can tell a read served from the opening answer kept at construction from a new request. Build
 * constructs an adapter, which may rewrite task fields such as ObjectSize. getBodyStream then
 * reads whole objects or parts. WorkerLogCapture lets tests check the log lines and that URL
 * secrets stay out of them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "guardedhttp/http_client.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/sources/http_source.h"
#include "mig_worker/sources/qarmo_source.h"
#include "platform/http/transport.h"
#include "platform/sprintf.h"
#include "tests/fakes/yot/loopback_http_server.h"
#include "tests/mig_worker/sources/source_test_util.h"
#include "tests/mig_worker/worker_log_capture.h"

namespace worker {
namespace {

using testing::ReadAll;
using testing::WholeRead;

// The 100-byte object cycles A to Z, so each 10-byte slice differs from its neighbours and a wrong
// slice shows up; for example, byte 90 is 'A' + 90 % 26 = 'M'.
const std::string kObject = [] {
  std::string s;
  for (int i = 0; i < 100; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}();

// Answers a "bytes=a-b" Range as a well-behaved server does.
void ServeRange(const httplib::Request& req, httplib::Response& res, const std::string& data) {
  // Only "bytes=first-last" with both ends is honoured; a missing, suffix or open-ended Range
  // falls through to a 200 carrying the whole object.
  const std::string range = req.get_header_value("Range");
  long long first = 0, last = 0;
  if (std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) == 2) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                        std::to_string(data.size()));
    // The end is inclusive: bytes=90-99 sends 206, Content-Range "bytes 90-99/100" and substr(90,
    // 10).
    res.set_content(data.substr(first, last - first + 1), "image/jpeg");
    return;
  }
  res.status = 200;
  res.set_content(data, "image/jpeg");
}

class UrlSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each hit on /obj counts in gets_, and the headers set here feed the metadata assertions.
    server_.Get("/obj", [this](const httplib::Request& req, httplib::Response& res) {
      ++gets_;
      res.set_header("Content-Disposition", "attachment; filename=a.jpg");
      res.set_header("Content-Md5", "md5-of-source");
      res.set_header("Last-Modified", "Mon, 02 Jan 2006 15:04:05 GMT");
      ServeRange(req, res, kObject);
    });
    server_.Get("/ignores-range", [](const httplib::Request&, httplib::Response& res) {
      res.status = 200;
      res.set_content(kObject, "image/jpeg");
    });
    server_.Get("/other-range", [](const httplib::Request& req, httplib::Response& res) {
      // Without Range it acts like /obj. With any Range it sends the first 10 bytes labelled 0-9,
      // so a request for 50-59 gets a part for other bytes.
      if (!req.has_header("Range")) return ServeRange(req, res, kObject);
      res.status = 206;
      res.set_header("Content-Range", "bytes 0-9/100");  // whatever was asked
      res.set_content(kObject.substr(0, 10), "image/jpeg");
    });
    server_.Get("/no-length", [](const httplib::Request&, httplib::Response& res) {
      // A chunked answer carries no Content-Length, which is the case
      // AnAnswerWithoutLengthReadsNothing depends on.
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        sink.write("abc", 3);
        sink.done();
        return true;
      });
    });
    // The path's digits become the status, so /status/404 answers 404 with the 6-byte page
    // "error!".
    server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("error!", "text/html");
    });
    // Answers the first GET, then only error pages of the object's length.
    server_.Get("/then-502", [this](const httplib::Request&, httplib::Response& res) {
      // gets_++ yields the old value: the first GET sees 0 and gets 200 "tiny!!". Later GETs get
      // 502 with a body of the same 6 bytes, so length alone cannot tell them apart.
      res.status = gets_++ == 0 ? 200 : 502;
      res.set_content(res.status == 200 ? "tiny!!" : "Bad Gw", "text/plain");
    });
    // The first answer announces the whole object and breaks off after 10 bytes.
    server_.Get("/breaks-off", [this](const httplib::Request&, httplib::Response& res) {
      // The first request announces 100 bytes, but the provider writes 10 and returns false, which
      // aborts the response. Any later request gets the whole object.
      if (gets_++ > 0) return res.set_content(kObject, "image/jpeg");
      res.set_content_provider(kObject.size(), "image/jpeg", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write(kObject.data(), 10);
        return false;
      });
    });
    // Port 0 asks for any free port; a result of 0 or less means the server did not start.
    port_ = server_.Start(0);
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    // Drops connections the transport keeps alive before the server goes away, so none is left
    // pointing at a stopped server.
    transport_.CloseIdleConnections();
    server_.Stop();
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  common::TaskInfo UrlTask(int32_t type, const std::string& path) const {
    common::TaskInfo t;
    t.SrcType = type;
    t.SrcObjectName = "a.jpg";
    t.SrcObjectURL = Url(path);
    // ObjectSize starts at 12345 so a test can see whether the adapter replaced it with the
    // server's length or left it alone.
    t.ObjectSize = 12345;
    return t;
  }

  platform::Result<std::unique_ptr<DataSource>> Build(common::TaskInfo& task) {
    // Both adapters use client_ and log id 42; the log assertions match on "[logid:42]".
    if (task.SrcType == MigrateFromQARMOToYOT) return NewQARMODataSource(task, 42, client_);
    return NewHTTPDataSource(task, 42, client_);
  }


  // contentLength is the inclusive span, so Part(90, 99) asks for 10 bytes.
  static YotUploadInfo Part(int64_t first, int64_t last) {
    return YotUploadInfo{.uploadID = "up", .partNumber = 1, .rangeStart = first, .rangeEnd = last,
                         .contentLength = last - first + 1};
  }

  fakes::LoopbackHttpServer server_;
  std::atomic<int> gets_{0};
  int port_ = 0;
  platform::http::Transport transport_;
  // The client goes through transport_, so tests can count idle connections in the same pool the
  // adapters use.
  guardedhttp::PlainClient client_{guardedhttp::ClientSettings{&transport_, false, {}}};
};

TEST_F(UrlSourceTest, HttpAdapterTakesLengthAndHeadersAndReadsRanges) {
  common::TaskInfo task = UrlTask(MigrateFromHTTPToYOT, "/obj");
  auto source = Build(task);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  EXPECT_EQ(task.ObjectSize, 100);
  const SourceMeta meta = (*source)->getMeta();
  EXPECT_EQ(meta.storageClass, "unknown");
  EXPECT_EQ(meta.args->ContentLength, 100);
  EXPECT_EQ(meta.args->ContentType, "image/jpeg");
  EXPECT_EQ(meta.args->ContentDisposition, "attachment; filename=a.jpg");
  EXPECT_EQ(meta.args->ContentMD5, "md5-of-source");
  EXPECT_TRUE(meta.args->UserMeta.empty());
  EXPECT_EQ((*source)->getLastModified(), "Mon, 02 Jan 2006 15:04:05 GMT");

  // Bytes 90-99 cannot come from the opening answer, which starts at byte 0, so the adapter makes
  // a second GET and gets_ goes from 1 to 2.
  auto part = (*source)->getBodyStream(Part(90, 99));
  ASSERT_TRUE(part.has_value()) << part.error().Message();
  EXPECT_EQ(ReadAll(*part->Stream()), kObject.substr(90));
  EXPECT_EQ(gets_, 2);  // a range from past the first byte leaves the opening answer kept
  auto first = (*source)->getBodyStream(Part(0, 9));
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(ReadAll(*first->Stream()), kObject.substr(0, 10));
  EXPECT_EQ(gets_, 2);  // read from the opening answer
  // The opening answer has already served bytes 0-9, so this whole read makes a third request.
  EXPECT_EQ(ReadAll(*(*source)->getBodyStream(WholeRead(100))->Stream()), kObject);
  EXPECT_EQ(gets_, 3);
}

// The opening GET's answer is the object's bytes: a whole read takes them from it, over the
// same connection, and only a later read (an attempt after a failed put) asks again.
TEST_F(UrlSourceTest, AWholeReadTakesTheOpeningAnswer) {
  // Both adapter types must behave alike, so gets_ is reset for each.
  for (int32_t type : {MigrateFromHTTPToYOT, MigrateFromQARMOToYOT}) {
    SCOPED_TRACE(type);
    gets_ = 0;
    common::TaskInfo task = UrlTask(type, "/obj");
    auto source = Build(task);
    ASSERT_TRUE(source.has_value()) << source.error().Message();
    auto whole = (*source)->getBodyStream(WholeRead(100));
    ASSERT_TRUE(whole.has_value()) << whole.error().Message();
    EXPECT_EQ(ReadAll(*whole->Stream()), kObject);
    // The whole-read stream reports the MD5 of kObject in base64.
    EXPECT_EQ(whole->ContentMD5(), "2PQ+VZTP2WjdiFlFLBjK7w==");
    EXPECT_EQ(gets_, 1);
    // A single idle connection shows that the opening answer was read to its end and its
    // connection went back to the pool.
    EXPECT_EQ(transport_.IdleConnectionCount(), 1);
    // A second whole read, like one after a failed put, has no opening answer left and must ask
    // again.
    EXPECT_EQ(ReadAll(*(*source)->getBodyStream(WholeRead(100))->Stream()), kObject);
    EXPECT_EQ(gets_, 2);
  }
}

TEST_F(UrlSourceTest, AnOpeningAnswerThatBreaksOffIsRequestedAgain) {
  common::TaskInfo task = UrlTask(MigrateFromHTTPToYOT, "/breaks-off");
  auto source = Build(task);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  // ObjectSize takes the 100 bytes the broken answer announced, although only 10 of them arrive.
  EXPECT_EQ(task.ObjectSize, 100);
  auto whole = (*source)->getBodyStream(WholeRead(100));
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(ReadAll(*whole->Stream()), kObject);
  // The broken opening answer is dropped, and a second GET supplies all 100 bytes.
  EXPECT_EQ(gets_, 2);
}

TEST_F(UrlSourceTest, ARangeAnswerForOtherBytesFailsThePart) {
  for (int32_t type : {MigrateFromHTTPToYOT, MigrateFromQARMOToYOT}) {
    common::TaskInfo ignores = UrlTask(type, "/ignores-range");
    auto source = Build(ignores);
    ASSERT_TRUE(source.has_value());
    // /ignores-range answers a ranged request with 200 and the whole object, which is refused for
    // a part narrower than the object.
    auto part = (*source)->getBodyStream(Part(10, 19));
    ASSERT_FALSE(part.has_value()) << type;
    EXPECT_EQ(part.error().Message(), "source did not answer the range bytes=10-19, status code: 200");
    // A 200 is the right answer when the range is the whole object.
    auto all = (*source)->getBodyStream(Part(0, 99));
    ASSERT_TRUE(all.has_value()) << all.error().Message();
    EXPECT_EQ(ReadAll(*all->Stream()), kObject);

    common::TaskInfo other = UrlTask(type, "/other-range");
    auto shifted = Build(other);
    ASSERT_TRUE(shifted.has_value());
    // /other-range labels its answer "bytes 0-9/100". The adapter compares that label with the
    // 50-59 it asked for and fails the part.
    auto wrong = (*shifted)->getBodyStream(Part(50, 59));
    ASSERT_FALSE(wrong.has_value()) << type;
    EXPECT_EQ(wrong.error().Message(), "source answered the range \"bytes 0-9/100\" for bytes=50-59");
  }
}

TEST_F(UrlSourceTest, AnAnswerWithoutLengthReadsNothing) {
  common::TaskInfo task = UrlTask(MigrateFromHTTPToYOT, "/no-length");
  auto source = Build(task);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  // With no length on the answer, the HTTP adapter sets both ObjectSize and ContentLength to -1.
  EXPECT_EQ(task.ObjectSize, -1);
  EXPECT_EQ((*source)->getMeta().args->ContentLength, -1);
  auto body = (*source)->getBodyStream(WholeRead(-1));
  ASSERT_FALSE(body.has_value());
  // The whole read with length -1 is refused rather than streaming the 3 chunked bytes.
  EXPECT_EQ(body.error().Message(), "get body stream size: 0 not match the actual content length: -1");

  common::TaskInfo qarmo = UrlTask(MigrateFromQARMOToYOT, "/no-length");
  auto q = Build(qarmo);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ((*q)->getMeta().args->ContentLength, 0);  // no Content-Length header
  EXPECT_EQ(qarmo.ObjectSize, 12345);                 // qarmo leaves the listed size
}

TEST_F(UrlSourceTest, ErrorStatusesOfConstructionAndReads) {
  struct Case {
    int32_t type;
    int status;
    std::string error;  // empty: construction succeeds
  };
  // The HTTP adapter fails construction on 404, 403 and 503. The qarmo adapter fails construction
  // only on 404 and leaves the other statuses to the read.
  const Case cases[] = {
      {MigrateFromHTTPToYOT, 404, "source object: a.jpg not exits"},
      {MigrateFromHTTPToYOT, 403, "http request error, status code: 403"},
      {MigrateFromHTTPToYOT, 503, "resource server error, status code: 503"},
      {MigrateFromQARMOToYOT, 404, "source object: a.jpg not exits"},
      {MigrateFromQARMOToYOT, 403, ""},
      {MigrateFromQARMOToYOT, 500, ""},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case means the log check sees only this case's lines.
    testing::WorkerLogCapture log;
    common::TaskInfo task = UrlTask(c.type, "/status/" + std::to_string(c.status));
    auto source = Build(task);
    if (!c.error.empty()) {
      ASSERT_FALSE(source.has_value()) << c.type << " " << c.status;
      EXPECT_EQ(source.error().Message(), c.error);
      // The construction error is also logged, prefixed with the log id.
      EXPECT_TRUE(log.Contains("[logid:42] " + c.error));
      continue;
    }
    // The qarmo adapter takes the error page's length; the read still refuses the page.
    ASSERT_TRUE(source.has_value()) << source.error().Message();
    // The 6 is the length of the "error!" page, taken as if it were the object's.
    EXPECT_EQ((*source)->getMeta().args->ContentLength, 6);
    auto body = (*source)->getBodyStream(WholeRead(6));
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().Message(), c.status == 403 ? "http request error, status code: 403"
                                                      : "resource server error, status code: 500");
  }
}

TEST_F(UrlSourceTest, AnErrorPageOfTheObjectsLengthIsNeverTakenForTheObject) {
  common::TaskInfo task = UrlTask(MigrateFromHTTPToYOT, "/then-502");
  auto source = Build(task);
  ASSERT_TRUE(source.has_value());
  // ObjectSize 6 comes from the opening 200 answer "tiny!!".
  EXPECT_EQ(task.ObjectSize, 6);
  EXPECT_EQ(ReadAll(*(*source)->getBodyStream(WholeRead(6))->Stream()), "tiny!!");  // the opening answer
  // The retry gets a 502 whose body has the same 6 bytes; the status, not the matching length,
  // decides that the read is refused.
  auto body = (*source)->getBodyStream(WholeRead(6));
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().Message(), "resource server error, status code: 502");
}

// The two adapters word the lines of opening the URL apart: the qarmo trace has two spaces
// and its request failure quotes the cause.
TEST_F(UrlSourceTest, EachAdapterLogsOpeningTheUrlInItsOwnWords) {
  // Port 1 on loopback has no listener here, so the connect fails before any HTTP status arrives.
  const std::string closed = "http://127.0.0.1:1/obj";  // nothing listens: a transport error
  for (const int32_t type : {MigrateFromHTTPToYOT, MigrateFromQARMOToYOT}) {
    SCOPED_TRACE(type);
    const bool qarmo = type == MigrateFromQARMOToYOT;
    testing::WorkerLogCapture log;
    common::TaskInfo task = UrlTask(type, "");
    task.SrcObjectURL = closed;
    auto source = Build(task);
    ASSERT_FALSE(source.has_value());
    // The separator before "object name" differs between adapters: qarmo writes ",  " with two
    // spaces, and HTTP writes ", ".
    EXPECT_TRUE(log.Contains("[logid:42] object url is " + closed + (qarmo ? ",  " : ", ") + "object name is " +
                             task.SrcObjectName));
    const std::string cause = source.error().Message();
    // The qarmo adapter quotes the cause with %q; the HTTP adapter writes it as is.
    EXPECT_TRUE(log.Contains("[logid:42] Do http request error: " + (qarmo ? platform::Sprintf("%q", cause) : cause)));
  }
}

TEST_F(UrlSourceTest, UrlQueryAndUserNeverReachLogsOrErrors) {
  const std::string secret_query = "?X-Signature=sig-SECRET&Expires=1";
  // Adds user info after the scheme and appends a signed query; both carry "SECRET", so one search
  // covers them.
  auto with_secrets = [&](const std::string& url) {
    return "http://alice:pw-SECRET@" + url.substr(std::string("http://").size()) + secret_query;
  };
  struct Case {
    int32_t type;
    std::string url;
  };
  const std::string closed = "http://127.0.0.1:1/obj";  // nothing listens: a transport error
  // The cases cover a 404 at construction, transport errors for both adapters, and a range refusal
  // after a successful construction.
  const Case cases[] = {
      {MigrateFromHTTPToYOT, with_secrets(Url("/status/404"))},
      {MigrateFromHTTPToYOT, with_secrets(closed)},
      {MigrateFromQARMOToYOT, with_secrets(closed)},
      {MigrateFromHTTPToYOT, with_secrets(Url("/ignores-range"))},
  };
  for (const auto& c : cases) {
    testing::WorkerLogCapture log;
    common::TaskInfo task = UrlTask(c.type, "");
    task.SrcObjectURL = c.url;
    std::vector<std::string> texts;
    auto source = Build(task);
    if (!source) {
      texts.push_back(source.error().Message());
    } else {
      // When construction succeeds, the bytes 1-2 part must fail (/ignores-range answers 200),
      // which gives an error text to check.
      auto part = (*source)->getBodyStream(Part(1, 2));
      ASSERT_FALSE(part.has_value());
      texts.push_back(part.error().Message());
    }
    // The log lines join the error text, and every one must be free of the secret query and the
    // user name.
    for (const auto& m : log.Messages()) texts.push_back(m);
    ASSERT_FALSE(texts.empty());
    for (const auto& text : texts) {
      EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
      EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace worker
