#pragma once

// Tells the service manager that started the process how its start goes, through the datagram
// socket that it names in NOTIFY_SOCKET ("/path", or "@name" for the abstract namespace).
// Started otherwise, the process has no such socket and nothing is sent.

#include <string_view>

#include "platform/error.h"

namespace agent_main {

// Sends one state message ("READY=1", "STOPPING=1"); no NOTIFY_SOCKET is no error.
platform::Result<void> NotifyServiceManager(std::string_view state);

}  // namespace agent_main
