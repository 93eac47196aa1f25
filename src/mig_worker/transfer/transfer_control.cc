#include "mig_worker/transfer/transfer_control.h"

#include <utility>

#include "platform/clock_wait.h"

namespace worker {

bool TransferControl::InitiationStarted() {
  std::lock_guard lock(mu_);
  // Cancel comes before TakeUpload takes the lock: either it sees this initiation, or this sees it.
  if (cancel_.stop_requested()) return false;
  initiating_ = true;
  return true;
}

void TransferControl::InitiationEnded(std::optional<OpenUpload> upload) {
  std::lock_guard lock(mu_);
  initiating_ = false;
  if (upload) open_ = std::move(upload);
  initiated_.notify_all();
}

bool TransferControl::KeepsUpload(const std::string& uploadID) {
  std::lock_guard lock(mu_);
  if (!taken_.empty() && taken_ == uploadID) return false;
  // Cancelled, the transfer may end before the shutdown's TakeUpload has woken or even begun:
  // the upload stays for that, which the shutdown waits for, unless TakeUpload has already
  // given up on the initiation. Aborted here, it could outlive the process.
  if (cancelled() && !initiationGivenUp_) return false;
  open_.reset();
  return true;
}

std::optional<OpenUpload> TransferControl::TakeUpload(const platform::Clock& clock,
                                                      platform::MonotonicTime initiatedBy) {
  // Before the lock, so that it goes after the lock is let go.
  const platform::ClockWatch moved(clock, [this] {
    std::lock_guard lock(mu_);
    initiated_.notify_all();
  });
  std::unique_lock lock(mu_);
  initiationGivenUp_ = !platform::WaitUntil(clock, initiated_, lock, initiatedBy, [this] { return !initiating_; });
  if (open_) taken_ = open_->uploadID;
  return std::exchange(open_, std::nullopt);
}

}  // namespace worker
