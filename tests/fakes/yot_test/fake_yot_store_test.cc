/*
 * Exercises the fake store over real HTTP on loopback, with requests signed by a signer written
 * here from the signature's definition. The fixture registers one credential pair and bucket "b",
 * starts the store and keeps one keep-alive client. SendWith fills in the host, digest and type
 * headers, signs the call with AuthFor and sends the target that WireTarget encodes. The tests
 * check stored attributes, refusals, presigned access, key round trips, host routing, injected
 * faults, multipart uploads and large bodies, and raw sockets cover an expectation to continue and
 * bodies that break off. Standalone tests cover the counting-only store, ObjectBytes slicing and
 * BodyBuffers reuse.
 */
#include "tests/fakes/yot/fake_yot_store.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/fakes/yot/body_buffers.h"

namespace fakes {
namespace {

constexpr char kAk[] = "test-ak";
constexpr char kSk[] = "test-sk";

// A signer of the test's own, written from the signature's definition, so the fake's
// verifier is checked against something it shares no code with.
std::string Encode(const std::string& s, bool slash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Unreserved characters pass as they are, and '/' passes too unless slash is set. Every other
    // byte becomes '%' and two upper-case hex digits, so "a b+c" turns into "a%20b%2Bc" and, with
    // slash set, "x/y" into "x%2Fy".
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (c == '/' && !slash)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Hmac(const std::string& key, const std::string& data) {
  // HMAC-SHA256 over data, returned as lower-case hex; 64 bytes is room for any digest, and
  // SHA-256 fills 32 of them, so the result has 64 characters.
  unsigned char mac[64];
  size_t len = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, sizeof mac, &len);
  std::string out;
  char buf[3];
  for (size_t i = 0; i < len; ++i) {
    snprintf(buf, sizeof buf, "%02x", mac[i]);
    out += buf;
  }
  return out;
}

std::string Md5B64(const std::string& data) {
  unsigned char md[16];
  unsigned int n = 0;
  // The 16-byte digest base64-encodes to 24 characters, plus the terminating NUL that
  // EVP_EncodeBlock writes, which fits in 32; len excludes the NUL.
  EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
  unsigned char out[32];
  const int len = EVP_EncodeBlock(out, md, 16);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string IsoNow(int64_t offset = 0) {
  // UTC time shifted by offset seconds, so IsoNow(-4000) lies beyond the 1800-second default
  // expire of a Call.
  std::time_t t = std::time(nullptr) + offset;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// One request as the test signs it; headers is a std::map, so its names come out sorted and
// AuthFor's list of signed names needs no sort of its own.
struct Call {
  std::string method = "GET";
  std::string path;  // plain text
  std::vector<std::pair<std::string, std::string>> params;
  std::map<std::string, std::string> headers;  // signed, lower-case names
  std::string body;
  std::string ak = kAk;
  std::string sk = kSk;
  std::string date = IsoNow();
  int expire = 1800;
};

std::string AuthFor(const Call& c) {
  std::vector<std::string> lines, names;
  // Each header becomes "name:value" with both parts fully encoded, and its name joins the signed
  // list in map order.
  for (const auto& [n, v] : c.headers) {
    lines.push_back(Encode(n, true) + ":" + Encode(v, true));
    names.push_back(n);
  }
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> items;
  // A parameter with an empty value still signs as "name=", though WireTarget sends it bare.
  for (const auto& [n, v] : c.params) items.push_back(Encode(n, true) + "=" + Encode(v, true));
  std::sort(items.begin(), items.end());
  auto join = [](const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : sep) + s;
    return out;
  };
  // The leading slash is dropped and written back before the encoded path, so "/b/k" signs as
  // "/b/k" with its inner slashes kept.
  std::string path = c.path;
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  // The canonical request is the method, the path, the sorted query and the sorted header lines,
  // separated by newlines.
  const std::string canonical = c.method + "\n/" + Encode(path, false) + "\n" + join(items, "&") +
                                "\n" + join(lines, "\n");
  const std::string info =
      "nuv-auth-v1/" + c.ak + "/" + c.date + "/" + std::to_string(c.expire);
  // The signing key is the hex text of the HMAC of info under the secret. The result joins info,
  // the ';'-separated signed names and the final hex signature with '/'; the tests send it as the
  // Authorization header or as the authorization query parameter.
  return info + "/" + join(names, ";") + "/" + Hmac(Hmac(c.sk, info), canonical);
}

std::string WireTarget(const Call& c, const std::string& auth_param = "") {
  // The path keeps its slashes and every other reserved byte is escaped, the same encoding AuthFor
  // signs, so the store receives exactly the bytes that were signed.
  std::string target = Encode(c.path, false);
  std::string query;
  for (const auto& [n, v] : c.params) {
    // Empty-valued parameters go bare, as in "?uploads".
    query += (query.empty() ? "" : "&") + Encode(n, true) + (v.empty() ? "" : "=" + Encode(v, true));
  }
  // For a presigned request the signature rides last as the authorization parameter; AuthFor was
  // computed without it, so it is not part of what it signs.
  if (!auth_param.empty()) query += (query.empty() ? "" : "&") + std::string("authorization=") + Encode(auth_param, true);
  return query.empty() ? target : target + "?" + query;
}

class FakeYotStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.AddCredentials(kAk, kSk);
    store_.AddBucket("b");
    ASSERT_TRUE(store_.Start().has_value());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", store_.port());
    // URL encoding is off because WireTarget already encodes the target; a second pass would turn
    // each '%' into "%25" and break both keys and signatures.
    client_->set_url_encode(false);
    // Keep-alive reuses one connection across a test's requests.
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);
  }

  httplib::Result Send(Call c, std::string host = "", std::string auth_override = "") {
    return SendWith(*client_, std::move(c), std::move(host), std::move(auth_override));
  }

  // Sends the call signed in its Authorization header; `host` defaults to the store's address.
  httplib::Result SendWith(httplib::Client& client, Call c, std::string host = "",
                           std::string auth_override = "") {
    // Host is set in the call's headers before signing, so the signature always covers it.
    if (host.empty()) host = store_.Endpoint();
    c.headers["host"] = host;
    // A digest is added only for a non-empty body, and only when the call brings none, so a test
    // can send a wrong one.
    if (!c.body.empty() && !c.headers.count("content-md5")) c.headers["content-md5"] = Md5B64(c.body);
    const bool has_body = c.method != "GET" && c.method != "HEAD";
    if (has_body && !c.headers.count("content-type")) c.headers["content-type"] = "application/octet-stream";
    httplib::Headers headers;
    // Host and content-type are signed but left out here: Host is emplaced below with the same
    // value, and the type travels as the body's type argument.
    for (const auto& [n, v] : c.headers) {
      if (n != "host" && n != "content-type") headers.emplace(n, v);
    }
    headers.emplace("Host", host);
    // A non-empty auth_override is sent verbatim instead of the call's own signature; this is how
    // the tests send tampered or replayed values.
    headers.emplace("Authorization", auth_override.empty() ? AuthFor(c) : auth_override);
    const std::string target = WireTarget(c);
    // operator[] here only reads a type that the has_body branch above made sure exists.
    const std::string type = has_body ? c.headers["content-type"] : "";
    if (c.method == "GET") return client.Get(target, headers);
    if (c.method == "HEAD") return client.Head(target, headers);
    if (c.method == "DELETE") return client.Delete(target, headers, c.body, type);
    if (c.method == "POST") return client.Post(target, headers, c.body, type);
    // Any method not named above is sent as a PUT.
    return client.Put(target, headers, c.body, type);
  }

  static std::string Code(const httplib::Result& r) {
    // Parsing throws on a body that is not JSON, so this is only for answers expected to carry the
    // error document; r must hold an answer.
    return nlohmann::json::parse(r->body).value("code", "");
  }

  FakeYotStore store_;
  std::unique_ptr<httplib::Client> client_;
};

Call PutCall(const std::string& key, const std::string& body) {
  Call c;
  c.method = "PUT";
  c.path = "/b/" + key;
  c.body = body;
  return c;
}

TEST_F(FakeYotStoreTest, StoresObjectWithAttributesAndServesGetHeadAndRanges) {
  // The key holds a slash, which stays part of the object key; the storage class, ACL, type and
  // meta headers are all signed and come back as stored attributes.
  Call put = PutCall("dir/obj.txt", "hello world");
  put.headers["content-type"] = "text/plain";
  put.headers["x-nuv-storage-class"] = "STANDARD_IA";
  put.headers["x-nuv-acl"] = "public-read";
  put.headers["x-nuv-meta-color"] = "blue";
  auto r = Send(put);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("ETag"), "\"5eb63bbbe01eeed093cb22bb8f5acdc3\"");

  const auto stored = store_.GetObject("b", "dir/obj.txt");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data.str(), "hello world");
  EXPECT_EQ(stored->storage_class, "STANDARD_IA");
  EXPECT_EQ(stored->acl, "public-read");
  EXPECT_EQ(stored->content_type, "text/plain");
  EXPECT_EQ(stored->user_meta.at("color"), "blue");
  EXPECT_GT(stored->last_modified, 0);

  Call get;
  get.path = "/b/dir/obj.txt";
  r = Send(get);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello world");
  EXPECT_EQ(r->get_header_value("x-nuv-meta-color"), "blue");
  EXPECT_EQ(r->get_header_value("x-nuv-storage-class"), "STANDARD_IA");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain");
  EXPECT_FALSE(r->get_header_value("Last-Modified").empty());

  // With an 11-byte body, "bytes=6-" runs to the last byte at offset 10, hence "bytes 6-10/11";
  // "bytes=11-" starts at the size itself and is refused with 416.
  get.headers["range"] = "bytes=6-";
  r = Send(get);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, "world");
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 6-10/11");
  get.headers["range"] = "bytes=0-4";
  r = Send(get);
  EXPECT_EQ(r->body, "hello");
  get.headers["range"] = "bytes=11-";
  r = Send(get);
  EXPECT_EQ(r->status, 416);

  Call head;
  head.method = "HEAD";
  head.path = "/b/dir/obj.txt";
  r = Send(head);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Length"), "11");
  // A missing object answers HEAD with 404 and no body.
  head.path = "/b/missing";
  r = Send(head);
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(r->body.empty());

  Call acl;
  acl.path = "/b/dir/obj.txt";
  // The "acl" parameter asks for the object's grants; public-read shows up as the second grant,
  // READ for grantee "*".
  acl.params = {{"acl", ""}};
  r = Send(acl);
  ASSERT_EQ(r->status, 200) << r->body;
  const auto grants = nlohmann::json::parse(r->body)["accessControlList"];
  EXPECT_EQ(grants[1]["grantee"][0]["id"], "*");
  EXPECT_EQ(grants[1]["permission"][0], "READ");
}

TEST_F(FakeYotStoreTest, RefusesBadCredentialsSignaturesAndDigests) {
  struct Case {
    const char* name;
    std::function<void(Call&)> spoil;
    std::string auth_override;
    int status;
    const char* code;
  };
  Call base = PutCall("k", "data");
  // The signature SendWith would produce for base, built the same way, so an override can replay
  // it on a changed call.
  const std::string good = [&] {
    Call c = base;
    c.headers["host"] = store_.Endpoint();
    c.headers["content-md5"] = Md5B64(c.body);
    c.headers["content-type"] = "application/octet-stream";
    return AuthFor(c);
  }();
  std::string tampered = good;
  // Flipping the last hex digit changes only the signature and keeps the header well formed.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  // Each case spoils one part of an otherwise valid put. The expired one is dated 4000 seconds
  // back against an 1800-second expire, and the malformed one sends too few '/'-separated parts.
  const std::vector<Case> cases = {
      {"wrong secret", [](Call& c) { c.sk = "other"; }, "", 403, "SignatureDoesNotMatch"},
      {"unknown key", [](Call& c) { c.ak = "nobody"; }, "", 403, "InvalidAccessKeyId"},
      {"tampered signature", [](Call&) {}, tampered, 403, "SignatureDoesNotMatch"},
      {"bad digest", [](Call& c) { c.headers["content-md5"] = Md5B64("other"); }, "", 400,
       "BadDigest"},
      {"malformed digest", [](Call& c) { c.headers["content-md5"] = "zz"; }, "", 400,
       "InvalidDigest"},
      {"expired", [](Call& c) { c.date = IsoNow(-4000); }, "", 403, "RequestExpired"},
      {"malformed", [](Call&) {}, "nuv-auth-v1/x", 400, "AuthorizationHeaderMalformed"},
  };
  for (const auto& c : cases) {
    Call call = base;
    c.spoil(call);
    auto r = Send(call, "", c.auth_override);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(Code(r), c.code) << c.name;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << c.name;
  }
  // None of the refused puts left the object behind.
  EXPECT_FALSE(store_.GetObject("b", "k"));

  // A service header sent but left out of the signature is refused.
  Call with_meta = base;
  // The added header is sent but missing from the names good signs, so the store must refuse it;
  // the same signature on the unchanged call passes.
  with_meta.headers["x-nuv-meta-a"] = "1";
  auto r = Send(with_meta, "", good);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(Send(base, "", good)->status, 200);

  // The first recorded request is the wrong-secret put; its 4-byte body "data" is recorded by size
  // even though it was refused.
  const auto requests = store_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().error_code, "SignatureDoesNotMatch");
  EXPECT_EQ(requests.front().body_size, 4);
  EXPECT_FALSE(requests.front().HasHeader("x-fake-error-code"));
}

TEST_F(FakeYotStoreTest, AnswersPresignedGetAndChecksSessionToken) {
  StoredObject seeded;
  // Seeding through PutObject skips HTTP, so only the presigned GET below is under test; the key's
  // space and plus sign must arrive as one key.
  seeded.data = std::make_shared<const std::string>("xyz");
  store_.PutObject("b", "a b+c", seeded);
  Call c;
  c.path = "/b/a b+c";
  c.headers["host"] = store_.Endpoint();
  // No Authorization header is sent: the signature rides in the query and covers the host header
  // alone.
  auto r = client_->Get(WireTarget(c, AuthFor(c)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body, "xyz");

  // Credentials with a session token demand it, here given as a signed query parameter rather than
  // a header.
  store_.AddCredentials("sts-ak", "sts-sk", "tok");
  c.ak = "sts-ak";
  c.sk = "sts-sk";
  r = client_->Get(WireTarget(c, AuthFor(c)));
  EXPECT_EQ(Code(r), "InvalidSecurityToken");
  c.params = {{"x-nuv-security-token", "tok"}};
  r = client_->Get(WireTarget(c, AuthFor(c)));
  EXPECT_EQ(r->status, 200) << r->body;
}

TEST_F(FakeYotStoreTest, KeysRoundTripByteForByte) {
  // The keys hold spaces, plus signs, literal percent sequences, multi-byte UTF-8, doubled slashes
  // and dot segments. Each must reach the store unchanged, with nothing decoded twice or
  // normalized away, so both the read-back and GetObject by the exact key find it.
  for (const std::string key : {"sp ace", "plus+sign", "pct%25%", "tilde~", "utf\xC3\xA9\xE4\xB8\xAD",
                                "a//b", "./dot", "../up", "x/./y/../z"}) {
    auto r = Send(PutCall(key, "v-" + key));
    ASSERT_EQ(r->status, 200) << key << " " << r->body;
    Call get;
    get.path = "/b/" + key;
    r = Send(get);
    EXPECT_EQ(r->status, 200) << key;
    EXPECT_EQ(r->body, "v-" + key);
    ASSERT_TRUE(store_.GetObject("b", key)) << key;
  }
}

TEST_F(FakeYotStoreTest, RoutesVirtualHostAndCustomDomains) {
  store_.AddBucket("vb");
  // Path "/b/" addresses the bucket itself: a creation whose body is no JSON document.
  auto r = Send(PutCall("", "x"), "");
  EXPECT_EQ(r->status, 400);

  Call put;
  put.method = "PUT";
  put.path = "/obj";
  put.body = "virtual";
  // With the bucket named in the host, the path is the whole key, so "/obj" lands in "vb".
  r = Send(put, "vb.bj.nuvyot.com:" + std::to_string(store_.port()));
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(store_.GetObject("vb", "obj"));

  // A registered custom domain maps its host onto bucket "b", so the same path now replaces
  // "b/obj".
  store_.AddCustomDomain("files.example.test", "b");
  put.body = "custom";
  r = Send(put, "files.example.test");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(store_.GetObject("b", "obj")->data.str(), "custom");

  put.path = "/nobucket/obj";
  // Under the store's own address the first path segment is the bucket, and "nobucket" was never
  // added.
  r = Send(put);
  EXPECT_EQ(Code(r), "NoSuchBucket");
}

TEST_F(FakeYotStoreTest, InjectsStatusCutRedirectAndDelay) {
  // Times(2) lets exactly two PUTs fail, so the third is served.
  store_.AddFault(Fault::Status(503, "ServiceUnavailable").OnMethod("PUT").Times(2));
  EXPECT_EQ(Send(PutCall("k", "1"))->status, 503);
  EXPECT_EQ(Code(Send(PutCall("k", "1"))), "ServiceUnavailable");
  EXPECT_EQ(Send(PutCall("k", "1"))->status, 200);

  store_.AddFault(Fault::Cut().OnKey("k"));
  // A cut connection gives the client no result, and the put is not applied, so the object keeps
  // "1".
  EXPECT_FALSE(Send(PutCall("k", "2")));
  EXPECT_EQ(store_.GetObject("b", "k")->data.str(), "1");

  // With no matcher this redirect hits the next request of any kind, once.
  store_.AddFault(Fault::Redirect(302, "http://127.0.0.1:1/elsewhere"));
  auto r = Send(PutCall("k", "3"));
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "http://127.0.0.1:1/elsewhere");

  store_.AddFault(Fault::Delay(std::chrono::milliseconds(200)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(PutCall("k", "4"))->status, 200);
  // The delay is waited before the request is served, so the round trip lasts at least that long.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

  const auto requests = store_.Requests();
  // All six sends are recorded: index 3 is the cut put, recorded with status 0, and index 4 is the
  // redirect.
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[3].status, 0);
  EXPECT_EQ(requests[4].status, 302);
}

TEST_F(FakeYotStoreTest, RunsMultipartUploadsAndCountsPartsInFlight) {
  Call init;
  init.method = "POST";
  init.path = "/b/big";
  init.params = {{"uploads", ""}};
  // The storage class is given at initiation and must carry over to the completed object, as
  // checked further down.
  init.headers["x-nuv-storage-class"] = "COLD";
  auto r = Send(init);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string id = nlohmann::json::parse(r->body)["uploadId"];

  // Times(-1) keeps the delay for every part request, so all three parts are held for 150 ms at
  // once and the upload sees three in flight.
  store_.AddFault(
      Fault::Delay(std::chrono::milliseconds(150)).OnParam("partNumber").Times(-1));
  std::vector<std::future<std::string>> etags;
  for (int n = 1; n <= 3; ++n) {
    // Each part runs on its own thread with its own client, so the parts overlap instead of
    // queueing on the shared keep-alive client. Part n holds ten copies of 'a' + n, so parts 1 to
    // 3 are 'b', 'c' and 'd'.
    etags.push_back(std::async(std::launch::async, [&, n] {
      Call part = PutCall("big", std::string(10, static_cast<char>('a' + n)));
      part.params = {{"uploadId", id}, {"partNumber", std::to_string(n)}};
      httplib::Client own("127.0.0.1", store_.port());
      own.set_url_encode(false);
      auto answer = SendWith(own, part);
      // An empty ETag marks a failed part and trips the assertion below.
      return answer && answer->status == 200 ? answer->get_header_value("ETag") : "";
    }));
  }
  // ordered_json keeps "partNumber" before "eTag" and the parts in order, so the body the store
  // records equals the string sent.
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  for (int n = 1; n <= 3; ++n) {
    const std::string etag = etags[n - 1].get();
    ASSERT_FALSE(etag.empty());
    parts.push_back({{"partNumber", n}, {"eTag", etag}});
  }
  // The delay fault is cleared before completion so that request is not held.
  store_.ClearFaults();
  EXPECT_EQ(store_.Upload(id).max_parts_in_flight, 3);

  Call complete;
  complete.method = "POST";
  complete.path = "/b/big";
  complete.params = {{"uploadId", id}};
  complete.headers["x-nuv-meta-origin"] = "src";
  complete.body = nlohmann::ordered_json{{"parts", parts}}.dump();
  r = Send(complete);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(nlohmann::json::parse(r->body)["key"], "big");
  const auto object = store_.GetObject("b", "big");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->data.str(), std::string(10, 'b') + std::string(10, 'c') + std::string(10, 'd'));
  EXPECT_EQ(object->storage_class, "COLD");
  // The metadata comes from the completion request, not from the initiation.
  EXPECT_EQ(object->user_meta.at("origin"), "src");
  EXPECT_EQ(store_.Upload(id).status, UploadStatus::kCompleted);
  EXPECT_EQ(store_.Requests().back().body, complete.body);

  // A second upload on the same key is aborted: the first abort answers 204, and repeating it
  // finds no such upload.
  r = Send(init);
  const std::string second = nlohmann::json::parse(r->body)["uploadId"];
  Call abort;
  abort.method = "DELETE";
  abort.path = "/b/big";
  abort.params = {{"uploadId", second}};
  EXPECT_EQ(Send(abort)->status, 204);
  EXPECT_EQ(store_.Upload(second).status, UploadStatus::kAborted);
  EXPECT_EQ(Code(Send(abort)), "NoSuchUpload");
}

// Bodies above the size the store keeps buffers for: put, refused digest, parts joined and
// an object replaced, each byte for byte.
TEST_F(FakeYotStoreTest, LargeBodiesArriveWholeAndKeepTheirDigests) {
  // Twice the smallest kept size plus 7 bytes, so the body is larger than the buffer sizes the
  // store keeps; the ETag is the quoted hex MD5.
  const std::string first(BodyBuffers::kSmallestKept * 2 + 7, 'f');
  auto r = Send(PutCall("large", first));
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("ETag"), "\"" + Md5HexOf(first) + "\"");

  Call tampered = PutCall("large", std::string(first.size(), 'g'));
  // Same size, other bytes, and the first body's digest: the put is refused and the stored object
  // must be untouched.
  tampered.headers["content-md5"] = Md5B64(first);
  EXPECT_EQ(Code(Send(tampered)), "BadDigest");
  EXPECT_EQ(store_.GetObject("b", "large")->data.str(), first);

  Call init;
  init.method = "POST";
  init.path = "/b/large";
  init.params = {{"uploads", ""}};
  const std::string id = nlohmann::json::parse(Send(init)->body)["uploadId"];
  // One part above the kept size and one of 9 bytes, so the joined object mixes a large piece and
  // a small one.
  const std::string parts[] = {std::string(BodyBuffers::kSmallestKept + 3, 'p'), std::string(9, 'q')};
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int n = 1; n <= 2; ++n) {
    Call part = PutCall("large", parts[n - 1]);
    part.params = {{"uploadId", id}, {"partNumber", std::to_string(n)}};
    r = Send(part);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("ETag"), "\"" + Md5HexOf(parts[n - 1]) + "\"");
    list.push_back({{"partNumber", n}, {"eTag", r->get_header_value("ETag")}});
  }
  Call complete;
  complete.method = "POST";
  complete.path = "/b/large";
  complete.params = {{"uploadId", id}};
  complete.body = nlohmann::ordered_json{{"parts", list}}.dump();
  ASSERT_EQ(Send(complete)->status, 200);
  EXPECT_EQ(store_.GetObject("b", "large")->data.str(), parts[0] + parts[1]);

  // Replacing with a body of the same size checks that the new bytes are stored, not a reused old
  // buffer's contents.
  const std::string last(first.size(), 'l');
  ASSERT_EQ(Send(PutCall("large", last))->status, 200);
  EXPECT_EQ(store_.GetObject("b", "large")->data.str(), last);
}

// A connection to 127.0.0.1:port, or -1.
int ConnectTo(int port) {
  // A blocking TCP socket to the loopback address; a refused connection closes the socket and
  // yields -1.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

bool SendAll(int sock, const std::string& bytes) {
  // One send call must take the whole string, so a partial write counts as failure; MSG_NOSIGNAL
  // turns a write to a closed peer into an error instead of a SIGPIPE.
  return ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// What arrives on the connection until `text` has (included), or until `limit` passes with
// nothing more.
std::string ReceiveThrough(int sock, const std::string& text, std::chrono::milliseconds limit) {
  std::string got;
  // limit bounds each wait for more bytes, not the total, and the result may run past text; a
  // closed or failed connection also ends the loop.
  while (got.find(text) == std::string::npos) {
    pollfd pfd{sock, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Writes `bytes` on a fresh connection to the store and closes it.
void SendAndClose(int port, const std::string& bytes) {
  const int sock = ConnectTo(port);
  // On failure, ASSERT_* here returns only from this helper.
  ASSERT_GE(sock, 0);
  ASSERT_TRUE(SendAll(sock, bytes));
  ::close(sock);
}

// A client that asks to continue sends the body only once told to, in whatever case it spells
// the token: the store must tell it before the body, and then answer the request.
TEST_F(FakeYotStoreTest, AnswersAnExpectationToContinueBeforeTheBody) {
  // The signed call mirrors the raw request: host, content-type and content-md5 are signed in
  // lower case while the raw head spells them in mixed case, and Expect is left unsigned.
  for (const std::string token : {"100-continue", "100-Continue"}) {
    SCOPED_TRACE(token);
    const std::string body(100000, 'e');
    Call call = PutCall("expecting", body);
    call.headers["host"] = store_.Endpoint();
    call.headers["content-type"] = "application/octet-stream";
    call.headers["content-md5"] = Md5B64(body);
    const int sock = ConnectTo(store_.port());
    ASSERT_GE(sock, 0);
    // A raw socket lets the head go out alone, with the 100000-byte body held back until the store
    // answers.
    ASSERT_TRUE(SendAll(sock, "PUT /b/expecting HTTP/1.1\r\nHost: " + store_.Endpoint() +
                                  "\r\nContent-Type: application/octet-stream\r\nContent-Md5: " + Md5B64(body) +
                                  "\r\nAuthorization: " + AuthFor(call) + "\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nExpect: " + token + "\r\n\r\n"));
    // Far shorter than the store's own wait for a body, far longer than it takes to answer.
    constexpr auto kLimit = std::chrono::seconds(5);
    // The interim 100 Continue must arrive before any body byte is sent; only then does the body
    // follow, and the final 200 arrives on the same connection.
    EXPECT_TRUE(ReceiveThrough(sock, "\r\n\r\n", kLimit).starts_with("HTTP/1.1 100 Continue\r\n"));
    ASSERT_TRUE(SendAll(sock, body));
    EXPECT_TRUE(ReceiveThrough(sock, "\r\n\r\n", kLimit).starts_with("HTTP/1.1 200 OK\r\n"));
    ::close(sock);
    EXPECT_EQ(store_.GetObject("b", "expecting")->data.str(), body);
  }
}

// A benchmark's store keeps only the count of what it served, and tells it.
TEST(FakeYotStoreCountTest, CountsRequestsWithoutRecordingThem) {
  // In this mode the store keeps no request records. A GET of kRequestCountPath answers with the
  // count as the body and, as the reading of 2 after two requests shows, is not counted itself.
  FakeYotStore store(FakeYotStoreOptions{.count_requests_only = true});
  store.AddCredentials(kAk, kSk);
  store.AddBucket("b");
  ASSERT_TRUE(store.Start().has_value());
  httplib::Client client("127.0.0.1", store.port());
  auto count = [&] {
    auto answer = client.Get(kRequestCountPath);
    return answer && answer->status == 200 ? answer->body : "no answer";
  };
  EXPECT_EQ(count(), "0");
  // Both requests are unsigned and refused with 403, yet each still counts.
  EXPECT_EQ(client.Get("/b/missing")->status, 403);  // unsigned
  EXPECT_EQ(client.Put("/b/object", "x", "text/plain")->status, 403);
  EXPECT_EQ(count(), "2");
  EXPECT_EQ(store.RequestCount(), 2u);
  EXPECT_TRUE(store.Requests().empty());
}

// A put whose connection ends before its body does leaves nothing behind, though no digest
// was sent to refuse it by: of known length or chunked.
TEST_F(FakeYotStoreTest, APutWhoseBodyBreaksOffIsNotStored) {
  // Each framing is sent once whole and once cut off after 40 of its 100 body bytes; in the
  // chunked case, 64 is the hexadecimal chunk size for 100.
  struct Case {
    std::string framing;  // the header that frames the body
    std::string whole, broken;
  } cases[] = {
      {"Content-Length: 100", std::string(100, 'a'), std::string(40, 'a')},
      {"Transfer-Encoding: chunked", "64\r\n" + std::string(100, 'a') + "\r\n0\r\n\r\n", "64\r\n" + std::string(40, 'a')},
  };
  for (const Case& c : cases) {
    for (const bool whole : {true, false}) {
      SCOPED_TRACE(c.framing + (whole ? ", whole" : ", broken off"));
      // Clearing the record makes the wait below see only this iteration's request.
      store_.ClearRequests();
      const std::string key = whole ? "whole" : "broken";
      // The call has no body, so no digest is signed and the store has only the framing to notice
      // a short body.
      Call call = PutCall(key, "");
      call.headers["host"] = store_.Endpoint();
      call.headers["content-type"] = "application/octet-stream";
      const std::string head = "PUT /b/" + key + " HTTP/1.1\r\nHost: " + store_.Endpoint() +
                               "\r\nContent-Type: application/octet-stream\r\nAuthorization: " + AuthFor(call) +
                               "\r\n" + c.framing + "\r\n\r\n";
      // Closing right after writing ends the broken body early, as a client dropping out
      // mid-upload would.
      SendAndClose(store_.port(), head + (whole ? c.whole : c.broken));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // The record appears asynchronously after the close, so this polls for up to 10 s before
      // checking.
      while (store_.Requests().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_EQ(store_.Requests().size(), 1u);
      // A broken body is recorded with status 0, meaning no answer, and stores nothing.
      EXPECT_EQ(store_.Requests()[0].status, whole ? 200 : 0);
      EXPECT_EQ(store_.GetObject("b", key).has_value(), whole);
    }
  }
}

// A joined object answers any range across its parts, as one buffer would.
TEST(ObjectBytesTest, RangesAcrossPiecesReadAsOneBuffer) {
  // Five pieces, among them an empty string and a null pointer that add no bytes: 3 + 0 + 4 + 1 =
  // 8.
  const ObjectBytes bytes(std::vector<std::shared_ptr<const std::string>>{
      std::make_shared<const std::string>("abc"), std::make_shared<const std::string>(),
      std::make_shared<const std::string>("defg"), nullptr, std::make_shared<const std::string>("h")});
  EXPECT_EQ(bytes.size(), 8u);
  const struct {
    size_t offset, n;
    std::string want;
  } cases[] = {{0, 8, "abcdefgh"}, {2, 3, "cde"}, {3, 4, "defg"}, {7, 1, "h"}, {8, 0, ""}, {0, 0, ""}};
  for (const auto& c : cases) EXPECT_EQ(bytes.Slice(c.offset, c.n), c.want) << c.offset << "+" << c.n;
  EXPECT_EQ(ObjectBytes().str(), "");
  EXPECT_EQ(ObjectBytes(std::make_shared<const std::string>("one")).str(), "one");
}

TEST(BodyBuffersTest, ABodyTakesTheStorageOfOneNoLongerHeld) {
  constexpr size_t kSize = BodyBuffers::kSmallestKept * 2;
  // A pool of three times kSize; a buffer handed out by Take and given back through Share keeps
  // its storage, and releasing the shared copy returns that storage for reuse.
  BodyBuffers buffers(3 * kSize);
  std::string body = buffers.Take(kSize);
  body.assign(kSize, 'x');
  const char* storage = body.data();
  auto held = buffers.Share(std::move(body));
  EXPECT_EQ(held->data(), storage);
  held.reset();

  // Too large to waste on a body of a quarter of its size; the right size takes it.
  const std::string small = buffers.Take(kSize / 4);
  // The freed buffer is too large for a quarter of its size, so fresh storage serves that request;
  // kSize - 1 is close enough to reuse it, and it comes back empty with at least the asked
  // capacity.
  EXPECT_NE(small.data(), storage);
  const std::string again = buffers.Take(kSize - 1);
  EXPECT_EQ(again.data(), storage);
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), kSize - 1);
}

// Parts kept up to the limit must not turn away the buffer of a large object: the oldest
// idle buffers make room for it.
TEST(BodyBuffersTest, TheOldestIdleBuffersMakeRoomForANewerOne) {
  constexpr size_t kPart = BodyBuffers::kSmallestKept;
  // The pool's limit is exactly four parts, all of them idle after parts.clear().
  BodyBuffers buffers(4 * kPart);
  std::vector<std::shared_ptr<const std::string>> parts;
  std::vector<const char*> part_storage;
  for (int i = 0; i < 4; ++i) {
    std::string part = buffers.Take(kPart);
    part.assign(kPart, 'p');
    part_storage.push_back(part.data());
    parts.push_back(buffers.Share(std::move(part)));
  }
  parts.clear();  // all four idle, the limit reached

  std::string large = buffers.Take(3 * kPart);
  large.assign(3 * kPart, 'l');
  const char* large_storage = large.data();
  // Giving back a 3 * kPart buffer with the limit already reached evicts the three oldest idle
  // parts, leaving the newest part and the large buffer.
  buffers.Share(std::move(large)).reset();  // displaces the three oldest parts

  EXPECT_EQ(buffers.Take(3 * kPart).data(), large_storage);
  // Of the parts, only the fourth, the newest, is still held for reuse.
  EXPECT_EQ(buffers.Take(kPart).data(), part_storage[3]);
}

}  // namespace
}  // namespace fakes
