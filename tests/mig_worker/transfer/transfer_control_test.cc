#include "mig_worker/transfer/transfer_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace worker {
namespace {

OpenUpload Upload(const std::string& id) { return OpenUpload{nullptr, "bucket", "object", id}; }

// The shutdown cancels a transfer and then takes its upload to abort it, on a thread of its
// own; the transfer's end may come first.
TEST(TransferControlTest, ACancelledTransferThatEndsFirstLeavesItsUploadToTheShutdown) {
  struct Case {
    const char* name;
    bool initiatingAtTheCancel;
  };
  for (const Case& c : {Case{"an upload named before the cancel", false},
                        Case{"an upload the store names after the cancel", true}}) {
    SCOPED_TRACE(c.name);
    TransferControl control;
    if (!c.initiatingAtTheCancel) {
      ASSERT_TRUE(control.InitiationStarted());
      control.InitiationEnded(Upload("upload-1"));
    } else {
      ASSERT_TRUE(control.InitiationStarted());
    }
    control.Cancel();
    if (c.initiatingAtTheCancel) control.InitiationEnded(Upload("upload-1"));
    EXPECT_FALSE(control.KeepsUpload("upload-1"));
    const std::optional<OpenUpload> taken = control.TakeUpload(TransferControl::Clock::now());
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->uploadID, "upload-1");
  }
}

TEST(TransferControlTest, AnUploadNamedAfterTheShutdownGaveUpWaitingIsTheTransfersToAbort) {
  TransferControl control;
  ASSERT_TRUE(control.InitiationStarted());
  control.Cancel();
  EXPECT_FALSE(control.TakeUpload(TransferControl::Clock::now()).has_value());
  control.InitiationEnded(Upload("upload-late"));
  EXPECT_TRUE(control.KeepsUpload("upload-late"));
  EXPECT_FALSE(control.InitiationStarted());
}

TEST(TransferControlTest, AnUploadOfATransferNotCancelledIsItsOwn) {
  TransferControl control;
  ASSERT_TRUE(control.InitiationStarted());
  control.InitiationEnded(Upload("upload-own"));
  EXPECT_TRUE(control.KeepsUpload("upload-own"));
}

}  // namespace
}  // namespace worker
