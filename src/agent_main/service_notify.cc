/*
 * Sends one notification datagram to the Unix socket named by NOTIFY_SOCKET. The name is checked
 * and copied into a sockaddr_un, then a close-on-exec datagram socket is opened for the single
 * send and closed at once.
 */
#include "agent_main/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errno_error.h"
#include "platform/sprintf.h"

namespace agent_main {

platform::Result<void> NotifyServiceManager(std::string_view state) {
  const char* named = std::getenv("NOTIFY_SOCKET");
  // An unset or empty variable means no manager listens, which counts as success.
  if (named == nullptr || *named == '\0') return {};
  const std::string name = named;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The bound keeps room for the terminator a path name needs, so a name as long as sun_path is
  // refused.
  if ((name[0] != '/' && name[0] != '@') || name.size() >= sizeof address.sun_path) {
    return platform::Fail(platform::Sprintf("NOTIFY_SOCKET %q names no socket this process can reach", name));
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  // An abstract name begins with a NUL byte and is exactly as long as the address says.
  if (name[0] == '@') address.sun_path[0] = '\0';
  // The length counts only the name's bytes, with no terminator, so "@x" gives an address of
  // exactly two bytes after the family.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::Fail(platform::ErrnoError("notify socket", errno));
  const ssize_t sent =
      ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
  // Saved before close, which may overwrite errno.
  const int sendError = errno;
  ::close(fd);
  if (sent != static_cast<ssize_t>(state.size())) {
    if (sent < 0) return platform::Fail(platform::ErrnoError("notify " + name, sendError));
    return platform::Fail(platform::Sprintf("notify %s: short send", name));
  }
  return {};
}

}  // namespace agent_main
