#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/clock.h"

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
// request for far longer than the process has left. An upload still being initiated is taken
// once the store has named it.
class TransferControl {
 public:
  std::stop_token cancelToken() const { return cancel_.get_token(); }
  bool cancelled() const { return cancel_.stop_requested(); }

  // The transfer is about to ask the store for an upload id: false when it is cancelled and
  // must not.
  [[nodiscard]] bool InitiationStarted();
  // The store's answer: the upload it opened, which replaces an earlier one, or none.
  void InitiationEnded(std::optional<OpenUpload> upload);
  // The transfer is to abort the upload itself: false when the shutdown has taken it or, once
  // cancelled, is to take it.
  [[nodiscard]] bool KeepsUpload(const std::string& uploadID);
  // Cancels the transfer.
  void Cancel() { cancel_.request_stop(); }
  // Once cancelled, once: the upload the transfer has open, for the caller to abort. When an
  // initiation is under way, waits until `clock` reads `initiatedBy` for the store to name its
  // upload; past that, the transfer aborts what the store names.
  std::optional<OpenUpload> TakeUpload(const platform::Clock& clock, platform::MonotonicTime initiatedBy);

 private:
  std::stop_source cancel_;
  std::mutex mu_;
  std::condition_variable_any initiated_;
  bool initiating_ = false;
  std::optional<OpenUpload> open_;
  std::string taken_;  // the id of the upload TakeUpload took
  bool initiationGivenUp_ = false;  // TakeUpload stopped waiting for an initiation
};

}  // namespace worker
