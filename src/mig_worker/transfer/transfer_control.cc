#include "mig_worker/transfer/transfer_control.h"

#include <utility>

namespace worker {

void TransferControl::UploadOpened(OpenUpload upload) {
  std::lock_guard lock(mu_);
  open_ = std::move(upload);
}

bool TransferControl::KeepsUpload(const std::string& uploadID) {
  std::lock_guard lock(mu_);
  if (!taken_.empty() && taken_ == uploadID) return false;
  open_.reset();
  return true;
}

std::optional<OpenUpload> TransferControl::Cancel() {
  cancel_.request_stop();
  std::lock_guard lock(mu_);
  if (open_) taken_ = open_->uploadID;
  return std::exchange(open_, std::nullopt);
}

}  // namespace worker
