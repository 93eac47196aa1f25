#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/rpc/client.h"
#include "platform/rpc/record.h"
#include "platform/rpc/server.h"
#include "platform/rpc/socket.h"
#include "tests/fakes/clock/manual_clock.h"
#include "tests/fakes/wait/eventually.h"

namespace platform::rpc::testing {

inline constexpr std::string_view kPath = "/_taskRPC_";

struct EchoRequest {
  std::string Text;
  std::vector<uint8_t> Key;
  int64_t Num = 0;
  RECORD_FIELDS(Text, Key, Num)
};

struct EchoReply {
  std::string Text;
  std::vector<uint8_t> Key;
  int64_t Num = 0;
  bool Seen = false;
  RECORD_FIELDS(Text, Key, Num, Seen)
};

// A gate that handlers wait on until the test opens it.
class Gate {
 public:
  void Open();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What a peer received until the server closed the connection, or until the time ran out.
struct Received {
  std::string data;
  bool closed = false;
};
Received ReadUntilClosed(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Reads until `count` whole messages have come, the connection closed or the time ran out: how
// many came.
size_t ReadMessages(int fd, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits up to five seconds for `done`.
template <class Done>
bool Eventually(Done done) {
  return fakes::Eventually(done, std::chrono::seconds(5), std::chrono::milliseconds(10));
}

// How many whole messages `bytes` holds.
size_t CountMessages(std::string_view bytes);

// The bytes of one request.
std::string RequestBytes(uint32_t id, std::string_view method, const EchoRequest& record);

// A server on a free loopback port with the methods
//   Test.Echo      copies the request into the reply
//   Test.Fail      fails with Text, or with "invalid token" when Text is empty
//   Test.Trust     trusts the caller's connection, as holding work with Num 1; Seen: whether
//                  it could
//   Test.Lease     echoes Text, counting in undone_ when its reply does not go out; with
//                  Num 1 it first waits for the gate, counted in entered_
//   Test.WaitGate  waits for the gate, counted in entered_
//   Test.OpenGate  opens the gate
class ServerTest : public ::testing::Test {
 protected:
  void StartServer(const ServerLimits& limits = {});
  void TearDown() override;

  std::unique_ptr<Client> Dial();
  // A connection that has passed the handshake, for writing raw bytes.
  Socket RawStream();

  fakes::ManualClock clock_{1'700'000'000};  // the server's: it moves only when a test moves it
  std::unique_ptr<Server> server_;
  int port_ = 0;
  Gate gate_;
  std::atomic<int> entered_{0};
  std::atomic<int> undone_{0};
};

}  // namespace platform::rpc::testing
