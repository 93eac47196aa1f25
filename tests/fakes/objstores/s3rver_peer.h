/*
 * Runs the Node-based S3 test server as a child process for a test: Start spawns it with a pipe on
 * each of its standard input and output, reads the "PORT <n>" line it prints, and keeps the input
 * pipe as the child's lifeline. Put signs a path-style PUT with SigV4 under the built-in account
 * and sends it through a shared transport. Stop closes that lifeline, waits for the child and
 * deletes its data directory; the destructor calls it, and it can run more than once because it
 * resets every handle it releases.
 */
#pragma once

// The S3-compatible test server (tests/peers, installed by scripts/setup.sh), started on a
// free loopback port; it checks every SigV4 signature. The launcher exits when its standard
// input closes, so a test that dies never leaves it behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/http/transport.h"
#include "sourcesdk/crypto.h"
#include "sourcesdk/encoding.h"
#include "sourcesdk/request.h"
#include "sourcesdk/service_caller.h"
#include "sourcesdk/string_body.h"
#include "sourcesdk/v4_signer.h"

// posix_spawnp hands the child this process's environment, so node is found on the current PATH.
extern char** environ;

namespace fakes {

class S3rverPeer {
 public:
  // The server's built-in account.
  static constexpr const char* kAk = "S3RVER";
  static constexpr const char* kSk = "S3RVER";

  explicit S3rverPeer(std::string bucket) : bucket_(std::move(bucket)) {}
  ~S3rverPeer() { Stop(); }

  platform::Result<void> Start() {
    namespace fs = std::filesystem;
    const fs::path repo = MIG_REPO_DIR;
    if (!fs::exists(repo / "tests/peers/node_modules/@20minutes/s3rver")) {
      return platform::Fail("run scripts/setup.sh to install the test peers");
    }
    // One data directory per test process, named by its pid, so peers in parallel test processes
    // do not share storage.
    dataDir_ = fs::temp_directory_path() / ("s3rver-peer-" + std::to_string(getpid()));
    fs::create_directories(dataDir_);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return platform::Fail("s3rver: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard input becomes the read end of one pipe and standard output the write
    // end of the other; the parent's ends are closed there so that closing stdinFd_ later is the
    // only writer going away and the child sees end of input.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = (repo / "tests/peers/s3rver-run.js").string();
    const std::string dir = dataDir_.string();
    std::vector<char*> argv = {const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(dir.c_str()), bucket_.data(), nullptr};
    const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return platform::Fail("s3rver: cannot start node");
    // The parent drops the child's ends; keeping them open would stop the child from ever seeing
    // end of input and would keep the output pipe open after the child exits.
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    FILE* fromServer = fdopen(out[0], "r");
    char line[128] = {};
    // Blocks until the server prints its first line; "PORT 4568" sets port_ to 4568, while end of
    // output or any other line counts as a failed start.
    const bool started = fgets(line, sizeof line, fromServer) != nullptr && std::sscanf(line, "PORT %d", &port_) == 1;
    fclose(fromServer);
    if (!started) return platform::Fail("s3rver did not start");
    return {};
  }

  void Stop() {
    transport_.CloseIdleConnections();
    if (stdinFd_ >= 0) close(stdinFd_);
    stdinFd_ = -1;
    // Waiting only after closing the input is what lets the launcher exit; in the other order
    // waitpid would block for good.
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::error_code ignored;
    if (!dataDir_.empty()) std::filesystem::remove_all(dataDir_, ignored);
  }

  int Port() const { return port_; }
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Stores an object with a signed PUT.
  platform::Result<void> Put(std::string_view key, std::string_view body, sourcesdk::HeaderList headers) {
    sourcesdk::Request request;
    request.method = "PUT";
    request.endpoint = {"http", "127.0.0.1", std::to_string(port_)};
    request.path = "/" + bucket_ + "/" + sourcesdk::UriEncode(key, true);
    request.headers = std::move(headers);
    request.SetHeader("Host", request.endpoint.Authority());
    // The payload hash is the SHA-256 of the whole body, signed with the current time in region
    // us-east-1.
    sourcesdk::SignV4(sourcesdk::V4Scheme::Aws("s3"), {kAk, kSk, "us-east-1"}, std::time(nullptr),
                      sourcesdk::HexEncode(sourcesdk::Sha256(body)), request);
    sourcesdk::StringBody stream(body);
    platform::http::Request wire;
    wire.method = "PUT";
    wire.url = request.Url();
    wire.headers = request.headers;
    wire.body = &stream;
    wire.content_length = static_cast<int64_t>(body.size());
    auto answer = transport_.RoundTrip(wire);
    if (!answer) return platform::Fail(answer.error());
    // Any status but 200 fails, carrying up to 64 KiB of the server's error body.
    if (answer->status_code != 200) {
      return platform::Fail("s3rver: PUT answered " + std::to_string(answer->status_code) + ": " +
                            sourcesdk::ReadAll(*answer->body, 1 << 16).value_or(""));
    }
    return {};
  }

 private:
  std::string bucket_;
  std::filesystem::path dataDir_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
  platform::http::Transport transport_;
};

}  // namespace fakes
