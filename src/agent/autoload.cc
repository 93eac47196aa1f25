/*
 * Periodically re-reads the configuration file and copies a few of its values into the running
 * configuration and the reload targets. AutoLoad blocks its caller: it waits a minute, then
 * reloads every ConfAutoLoadInterval seconds with a stop token that can never be requested. The
 * agent role takes over quotas and two positive limits; the worker or mixed role passes byte
 * totals to its callbacks.
 */
#include "agent/autoload.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "agent/bucket_flow_control.h"
#include "cfgfile/read.h"
#include "logging/agentlog/log.h"
#include "platform/errno_error.h"
#include "utils/units.h"

namespace agent {
namespace {

auto& AgentLog() { return agentlog::log::Logger; }

constexpr std::chrono::seconds kFirstReloadWait{60};

// Sleeps for duration; false when stop was requested first.
bool WaitFor(std::chrono::milliseconds duration, const std::stop_token& stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is always false, so the wait lasts the full duration unless stop comes; the
  // stop_requested check makes the result true only after an unstopped sleep.
  return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

void Configure::AutoLoad(const std::string& path, ReloadTargets targets) {
  const int64_t interval = Agent.ConfAutoLoadInterval;
  if (interval <= 0) {
    AgentLog().Info("configure auto load interval less equal than 0, not auto reload conf");
    return;
  }
  ConfReloader(*this, std::move(targets))
      .Run(path, kFirstReloadWait, std::chrono::seconds(interval), std::stop_token());
}

void ConfReloader::Run(const std::string& path, std::chrono::milliseconds firstWait,
                       std::chrono::milliseconds interval, std::stop_token stop) {
  // In the do-while the first reload comes right after firstWait, and a stop during an interval
  // ends the loop before the next reload.
  if (!WaitFor(firstWait, stop)) return;
  do {
    ReloadOnce(path);
  } while (WaitFor(interval, stop));
}

bool ConfReloader::ReloadOnce(const std::string& path) {
  Configure fresh;
  struct stat st {};
  // A missing or unreadable file is logged and skipped; the next interval tries again.
  if (::stat(path.c_str(), &st) != 0) {
    const std::string err = platform::ErrnoError("stat " + path, errno).Message();
    AgentLog().Error("stat conf file: %s err: %s", path, err);
    return false;
  }
  cfgfile::Positions where;
  if (auto read = cfgfile::ReadFileInto(fresh, path, ConfigureSpec(), &where); !read) {
    AgentLog().Error("load flow control configure err: %s", read.error().Message());
    return false;
  }
  // The running role decides, whatever the fresh file names.
  if (running_.Agent.Type == "agent") {
    loadFlowControl(fresh, where);
    takeOverPositive("update TaskUpdateMaxFailedNum to %d", fresh.Agent.TaskUpdateMaxFailedNum,
                     running_.Agent.TaskUpdateMaxFailedNum);
    takeOverPositive("update StopGenWhenMaxRetry to %d", fresh.Agent.StopGenWhenMaxRetry, running_.Agent.StopGenWhenMaxRetry);
  }
  if (running_.Agent.Type == "worker" || running_.Agent.MixWoker) loadClientFlowControl(fresh);
  return true;
}

void ConfReloader::takeOverPositive(const char* logFormat, int64_t fresh, int64_t& running) {
  // Zero, negative and unchanged values are ignored, so the file can only set a positive limit: a
  // fresh 0 keeps a running 5.
  if (fresh <= 0 || fresh == LoadShared(running)) return;
  StoreShared(running, fresh);
  AgentLog().Trace(logFormat, fresh);
}

bool ConfReloader::loadFlowControl(const Configure& fresh, const cfgfile::Positions& where) {
  try {
    // An exception while installing is logged and counted as not applied, so it does not escape
    // into the reload loop.
    return installFlowControl(fresh, where);
  } catch (const std::exception& e) {
    AgentLog().Error("conf load painc happened: %s", e.what());
    return false;
  }
}

bool ConfReloader::installFlowControl(const Configure& fresh, const cfgfile::Positions& where) {
  const FlowControlCfg& flow = fresh.FlowControl;
  // A budget of 0 admits nothing and keeps the running one; a negative one admits nothing
  // either, and with a window of no length it would have the dispatch offer its task again at once.
  if (const auto refused = FirstRefusedBudget(flow, true, where)) {
    AgentLog().Warn("%s: flow control configure not valid: %#v", refused->named, flow);
    return false;
  }
  if (targets_.taskManager == nullptr) return false;
  common::TaskManager& pool = *targets_.taskManager;
  const common::QuotaCfg next{flow.QPS, utils::UnitOfMb2B(flow.BandWidth), flow.FlowControlInterval};
  const common::QuotaCfg current = pool.GetFlowControl();
  // An unchanged total quota skips the upload; the running FlowControl fields are stored only
  // after the pool accepted the new quota.
  if (current == next) {
    AgentLog().Trace("task manager flow control configure not changed, now is: %#v", current);
  } else {
    if (auto uploaded = pool.UploadFlowControl(next); !uploaded) {
      AgentLog().Error("upload task manager flow control configure err: %s", uploaded.error().Message());
      return false;
    }
    StoreShared(running_.FlowControl.QPS, next.QPS);
    StoreShared(running_.FlowControl.BandWidth, next.Bandwidth);
    StoreShared(running_.FlowControl.FlowControlInterval, next.FlowcontrolInterval);
    AgentLog().Trace("upload task manager flow control configure success, new configure: %#v", next);
  }

  // Bucket quotas go to the pool on every good reload, changed or not, from the map
  // BucketFlowControlMap returns after LoadBucketFowControl is given the fresh settings.
  LoadBucketFowControl(flow.BucketFlowControl);
  const common::BucketQuotas& buckets = BucketFlowControlMap();
  if (auto replaced = pool.ReplaceBucketFlowControl(buckets); !replaced) {
    AgentLog().Error("upload task manager flow control configure err: %s", replaced.error().Message());
    return false;
  }
  for (const auto& [bucket, quota] : buckets) AgentLog().Trace("set bucket %s, quota:%#v", bucket, quota);
  return true;
}

bool ConfReloader::loadClientFlowControl(const Configure& fresh) {
  // Each worker total is passed on only when positive and its callback is set; the file gives MB
  // and GB, the callbacks get bytes.
  if (fresh.Worker.MaxBandWidth > 0 && targets_.loadBandWidth) {
    targets_.loadBandWidth(utils::UnitOfMb2B(fresh.Worker.MaxBandWidth));
  }
  if (fresh.Worker.MaxMemUsed > 0 && targets_.loadMaxMemUsed) {
    targets_.loadMaxMemUsed(utils::UnitOfGB2B(fresh.Worker.MaxMemUsed));
  }
  return true;
}

}  // namespace agent
