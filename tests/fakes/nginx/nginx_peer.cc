/*
 * Runs a real nginx as a child process for tests. Start finds the binary, picks a free loopback
 * port and calls StartOnce, which writes a configuration confined to a scratch directory, spawns
 * nginx and polls until the port accepts connections or the process exits. The pid kept in pid_ is
 * what Stop signals and reaps, and the port_ set on success is what Url builds on. AccessLog reads
 * the log that the generated configuration writes.
 */
#include "tests/fakes/nginx/nginx_peer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "tests/fakes/ports/ports.h"

extern char** environ;

namespace fakes {
namespace {

namespace fs = std::filesystem;

// Returns the first of the two usual install paths that is executable. It is empty when neither
// is, which makes Start fail before any port is taken.
std::string NginxBinary() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

NginxPeer::NginxPeer(std::string serverDirectives) : serverDirectives_(std::move(serverDirectives)) {
  fs::create_directories(Root());
}

NginxPeer::~NginxPeer() { Stop(); }

platform::Result<void> NginxPeer::Start() {
  if (NginxBinary().empty()) return platform::Fail("nginx is not installed: run scripts/setup.sh");
  // This stays the answer when all five attempts get no port; otherwise it ends up holding the
  // last StartOnce failure.
  platform::Result<void> started = platform::Fail("nginx: no free loopback port");
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Another port when nginx cannot bind this one after all.
    const int port = FreePort();
    if (port == 0) continue;
    started = StartOnce(port);
    if (started) return started;
  }
  return started;
}

platform::Result<void> NginxPeer::StartOnce(int port) {
  const fs::path dir = dir_.path();
  // Every path the configuration names (pid file, logs, temp directories) lies in the scratch
  // directory. The test's directives are pasted into the server block as given.
  const std::string conf = (dir / "nginx.conf").string();
  // One process that stays in the foreground as the test's child and never changes its user,
  // so the pid is nginx itself and the scratch directory needs no other permissions.
  std::ofstream(conf, std::ios::trunc) << "daemon off;\n"
                                       << "master_process off;\n"
                                       << "pid " << (dir / "nginx.pid").string() << ";\n"
                                       << "error_log " << (dir / "error.log").string() << " warn;\n"
                                       << "events { worker_connections 64; }\n"
                                       << "http {\n"
                                       << "  log_format peer '$status $body_bytes_sent \"$request\" \"$http_range\"';\n"
                                       << "  access_log " << (dir / "access.log").string() << " peer;\n"
                                       << "  client_body_temp_path " << (dir / "body").string() << ";\n"
                                       << "  proxy_temp_path " << (dir / "proxy").string() << ";\n"
                                       << "  fastcgi_temp_path " << (dir / "fastcgi").string() << ";\n"
                                       << "  uwsgi_temp_path " << (dir / "uwsgi").string() << ";\n"
                                       << "  scgi_temp_path " << (dir / "scgi").string() << ";\n"
                                       << "  sendfile on;\n"
                                       << "  types { image/jpeg jpg; text/plain txt; }\n"
                                       << "  default_type application/octet-stream;\n"
                                       << "  server {\n"
                                       << "    listen 127.0.0.1:" << port << ";\n"
                                       << "    root " << Root().string() << ";\n"
                                       << serverDirectives_ << "\n"
                                       << "  }\n"
                                       << "}\n";
  const std::string binary = NginxBinary();
  const std::string prefix = dir.string() + "/";
  const std::string errorLog = (dir / "error.log").string();
  // -p sets the prefix and -e the error log on the command line, so errors raised before the
  // configuration is read also land in error.log, which the failures below quote.
  std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("-p"),
                             const_cast<char*>(prefix.c_str()),  const_cast<char*>("-e"),
                             const_cast<char*>(errorLog.c_str()), const_cast<char*>("-c"),
                             const_cast<char*>(conf.c_str()),    nullptr};
  // The child inherits this process's environment. On a spawn error pid_ is reset so that Stop has
  // nothing to signal.
  if (posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return platform::Fail("nginx: cannot start " + binary);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // If nginx has already exited, for example because the port was taken after all, it is reaped
    // here and the start fails with the error log, so Start can try another port.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return platform::Fail("nginx exited at start: " + ReadText(errorLog));
    }
    // Polled every 10 ms for up to 10 s; port_ is set only once the port accepts connections.
    if (PortOpen(port)) {
      port_ = port;
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On timeout the still-running nginx is stopped before the failure is returned.
  Stop();
  return platform::Fail("nginx did not listen within 10 s: " + ReadText(errorLog));
}

void NginxPeer::Stop() {
  // pid_ is -1 after Stop or after a failed start, which makes Stop idempotent so the destructor
  // can always call it.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string NginxPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxPeer::AccessLog() const { return ReadText(dir_.path() / "access.log"); }

}  // namespace fakes
