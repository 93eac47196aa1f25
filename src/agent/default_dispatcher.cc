#include <atomic>

#include "agent/dispatcher.h"
#include "agent/slice_download.h"

namespace agent {
namespace {

std::atomic<Dispatcher*> default_dispatcher{nullptr};

}  // namespace

platform::Result<Dispatcher*> InitDefaultDispatcher(AgentGenerator& generator, common::TaskManager& tasks,
                                                    FileSystemListing file_system_listing) {
  if (Dispatcher* made = default_dispatcher.load()) return made;
  if (!generator.agentClient()) return platform::Fail("the migration tracker has no master client: init did not run");
  // Made by the first call that gets here; never destroyed, as threads that outlive main use it.
  static Dispatcher* const dispatcher = [&] {
    DispatchDeps deps{tasks, generator.agentClient(), DefaultHTTPClient()};
    deps.file_system_listing = std::move(file_system_listing);
    auto* made = new Dispatcher(generator, std::move(deps));
    default_dispatcher.store(made);
    return made;
  }();
  return dispatcher;
}

Dispatcher* DefaultDispatcher() { return default_dispatcher.load(); }

}  // namespace agent
