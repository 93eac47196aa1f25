#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace nuv::yot {
class Client;
}

namespace worker {

// A multipart upload that is open on the store.
struct OpenUpload {
  std::shared_ptr<nuv::yot::Client> client;
  std::string bucket;
  std::string object;
  std::string uploadID;
};

// What a running transfer shares with the worker's shutdown. At its deadline the shutdown
// cancels the transfer, which then makes no request it can leave out, and takes the multipart
// upload the transfer has open to abort it itself: the transfer's thread may be held by a
// request for far longer than the process has left.
class TransferControl {
 public:
  std::stop_token cancelToken() const { return cancel_.get_token(); }
  bool cancelled() const { return cancel_.stop_requested(); }

  // The transfer's current upload; it replaces an earlier one.
  void UploadOpened(OpenUpload upload);
  // The transfer is to abort the upload itself: false when the shutdown has taken it.
  [[nodiscard]] bool KeepsUpload(const std::string& uploadID);
  // Cancels the transfer; the upload it has open, for the caller to abort.
  std::optional<OpenUpload> Cancel();

 private:
  std::stop_source cancel_;
  std::mutex mu_;
  std::optional<OpenUpload> open_;
  std::string taken_;  // the id of the upload Cancel took
};

}  // namespace worker
