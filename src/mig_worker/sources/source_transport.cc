/*
 * Supplies the HTTP transports of the source clients. Each transport either is the worker's own or
 * copies that transport's stall timeouts and dial step. newSourceTransport applies both to new
 * settings, and plainSourceTransport builds one such transport once for the whole process.
 */
#include "mig_worker/sources/source_transport.h"

#include "mig_worker/setup/static_init.h"

namespace worker {

std::shared_ptr<platform::http::Transport> workerSourceTransport() {
  // The empty deleter keeps the shared_ptr from ever deleting DefaultTransport when the last copy
  // goes away.
  return std::shared_ptr<platform::http::Transport>(&DefaultTransport(), [](platform::http::Transport*) {});
}

platform::http::TransportOptions withSourceStallLimits(platform::http::TransportOptions options) {
  const platform::http::TransportOptions& worker = DefaultTransport().Options();
  // A zero duration counts as unset, so only unset limits are taken from the worker transport and
  // explicit ones are kept.
  if (options.response_header_timeout.count() == 0) options.response_header_timeout = worker.response_header_timeout;
  if (options.no_progress_timeout.count() == 0) options.no_progress_timeout = worker.no_progress_timeout;
  return options;
}

std::shared_ptr<platform::http::Transport> newSourceTransport(const platform::http::TransportOptions& options) {
  auto transport = std::make_shared<platform::http::Transport>(withSourceStallLimits(options));
  // Copying the dial step makes connections from this transport dial the same way as the worker's
  // own.
  transport->SetDialStep(DefaultTransport().GetDialStep());
  return transport;
}

// Built on the first call. A function-local static is initialised once even when threads call it
// at the same time.
std::shared_ptr<platform::http::Transport> plainSourceTransport() {
  // Never destroyed: transfers of any thread read through it until the process exits.
  static auto* const transport = new std::shared_ptr<platform::http::Transport>(newSourceTransport({}));
  return *transport;
}

}  // namespace worker
