#pragma once

#include <cctype>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nuv-sdk/http/client.h"
#include "nuv-sdk/services/yot/client.h"
#include "tests/fakes/yot/fake_yot_store.h"

namespace nuv::yot {

inline constexpr char kTestAk[] = "AKtest";
inline constexpr char kTestSk[] = "SKtest";

// Host names the tests route by (the service domain and a custom domain) reach 127.0.0.1.
inline void PointTestNamesAtLoopback() {
  http::SharedTransport().SetDialStep(
      [](const std::string& host, int port) -> platform::Result<std::vector<std::string>> {
        if (host.ends_with(".nuvyot.com") || host.ends_with(".example.test") || host == "localhost") {
          return std::vector<std::string>{"127.0.0.1"};
        }
        return platform::http::ResolveWithSystem(host, port);
      });
}

// A JSON answer with the first letter of every key in upper case ("uploadId" -> "UploadId").
inline std::string CapitalizedJsonKeys(const std::string& text) {
  auto capitalized = [](auto& self, const nlohmann::json& value) -> nlohmann::json {
    if (value.is_array()) {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : value) out.push_back(self(self, item));
      return out;
    }
    if (!value.is_object()) return value;
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) {
      std::string name = key;
      if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
      out[name] = self(self, item);
    }
    return out;
  };
  return capitalized(capitalized, nlohmann::json::parse(text)).dump();
}

// A fake store with bucket "b" and the test key pair, and a client of it that does not
// sleep between retries.
class YotStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PointTestNamesAtLoopback();
    store_.AddCredentials(kTestAk, kTestSk);
    store_.AddBucket("b");
    ASSERT_TRUE(store_.Start());
    client_ = MakeClient(store_.Endpoint());
  }

  static std::shared_ptr<Client> MakeClient(const std::string& endpoint, bool redirect_disabled = false,
                                            bool path_style = false) {
    auto client = NewClientWithConfig(
        YotClientConfiguration{kTestAk, kTestSk, endpoint, redirect_disabled, path_style});
    EXPECT_TRUE(client);
    (*client)->Nuv->SetSleepFunction([](std::chrono::milliseconds) {});
    return *client;
  }

  static std::string ReadAll(platform::http::ByteStream* body) {
    std::string out;
    char buf[65536];
    while (body) {
      auto n = body->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
      out.append(buf, *n);
    }
    return out;
  }

  fakes::FakeYotStore store_;
  std::shared_ptr<Client> client_;
};

}  // namespace nuv::yot
