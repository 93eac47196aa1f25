/*
 * Starts a private nginx for tests and stops it when the object is destroyed. Start looks for the
 * binary and makes a fresh temporary directory. It writes a self-signed certificate, a key and
 * nginx.conf into that directory, then forks and execs nginx against it. It then polls the chosen
 * loopback port until a TCP connect succeeds. The config keeps nginx in the foreground as one
 * process, so the pid from fork is nginx itself. The destructor can therefore stop it with SIGTERM
 * and reap it before deleting the directory.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/platform/http/local_server.h"
#include "tests/platform/http/self_signed.h"

namespace testing_http {

// An nginx serving HTTP/2 over TLS on 127.0.0.1, with a self-signed certificate and the given
// server-block directives, in a directory of its own. Runs as one process in the foreground,
// stopped by its pid.
class NginxPeer {
 public:
  // Nothing, with the reason in *why, when nginx is not installed or does not come up.
  static std::unique_ptr<NginxPeer> Start(const std::string& server_directives, std::string* why) {
    // An empty result means no executable nginx was found in any searched directory.
    const std::string binary = FindNginx();
    if (binary.empty()) {
      *why = "nginx is not installed";
      return nullptr;
    }
    std::string dir_template = std::filesystem::temp_directory_path().string() + "/nginx-peer.XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so dir_template holds the real directory name
    // when it is handed to the constructor.
    if (mkdtemp(dir_template.data()) == nullptr) {
      *why = "cannot make a directory for nginx";
      return nullptr;
    }
    std::unique_ptr<NginxPeer> peer(new NginxPeer(dir_template));
    WriteSelfSigned(peer->dir_ + "/cert.pem", peer->dir_ + "/key.pem");
    // Must come before Config below, whose listen directive embeds port_.
    peer->port_ = UnusedPort();
    std::ofstream(peer->dir_ + "/nginx.conf") << peer->Config(server_directives);
    // In the child, -p makes the directory nginx's prefix, -c names the written config, and -e
    // sends startup errors to error.log so they can be read back. _exit(127) is reached only if
    // execl fails, and it skips the parent's exit handlers in the child.
    peer->pid_ = fork();
    if (peer->pid_ == 0) {
      execl(binary.c_str(), "nginx", "-p", peer->dir_.c_str(), "-c", (peer->dir_ + "/nginx.conf").c_str(), "-e",
            (peer->dir_ + "/error.log").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // On failure, error.log becomes the reason. Returning nullptr destroys peer, which kills a
    // still-running nginx and removes the directory.
    if (!peer->AwaitListening()) {
      std::ostringstream log;
      log << std::ifstream(peer->dir_ + "/error.log").rdbuf();
      *why = "nginx did not come up: " + log.str();
      return nullptr;
    }
    return peer;
  }

  // pid_ stays -1 until fork sets it and is reset to -1 once AwaitListening has reaped an exited
  // child. So only a started, unreaped child is signalled, and waitpid blocks until it has ended
  // before its directory goes.
  ~NginxPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  explicit NginxPeer(std::string dir) : dir_(std::move(dir)) {}

  // Tries each PATH entry, then /usr/sbin and /usr/local/sbin, in order, and returns the first
  // nginx the process may execute. Empty entries, such as the leading one when PATH is unset, are
  // skipped.
  static std::string FindNginx() {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/usr/local/sbin";
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      const std::string candidate = dir + "/nginx";
      if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
  }

  // pid, error_log and every *_temp_path point into dir_, so nginx writes nothing outside it. For
  // example, kind proxy yields "  proxy_temp_path <dir>/proxy;". server_directives are pasted
  // verbatim at the end of the server block, after the TLS lines.
  std::string Config(const std::string& server_directives) const {
    std::string temp_paths;
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      temp_paths += std::string("  ") + kind + "_temp_path " + dir_ + "/" + kind + ";\n";
    }
    return "daemon off;\nmaster_process off;\npid " + dir_ + "/nginx.pid;\nerror_log " + dir_ +
           "/error.log warn;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n" + temp_paths +
           "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + " ssl http2;\n    ssl_certificate " + dir_ +
           "/cert.pem;\n    ssl_certificate_key " + dir_ + "/key.pem;\n" + server_directives + "\n  }\n}\n";
  }

  // Until the port takes connections, or nginx has ended, for at most 10 s.
  bool AwaitListening() {
    // Each round first reaps nginx without blocking, so an nginx that exits on a bad config fails
    // at once rather than after 10 s. Then it tries a loopback connect on a new socket, which is
    // closed again whatever the outcome.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        // The child is already reaped, so the destructor must not signal or wait on this pid
        // again.
        pid_ = -1;
        return false;
      }
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      close(fd);
      if (up) return true;
      // With 10 ms between tries, the deadline allows up to about 1000 attempts.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace testing_http
