/*
 * Tests who owns a multipart upload whose initiation overlaps a cancel: the cancelled transfer, or
 * the shutdown that takes the upload to abort it. Each test drives TransferControl through
 * InitiationStarted, InitiationEnded and Cancel in a set order, then asks KeepsUpload and
 * TakeUpload, which must always agree on a single owner.
 */
#include "mig_worker/transfer/transfer_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "tests/fakes/clock/manual_clock.h"

namespace worker {
namespace {

// Only the upload id varies between tests; the first field is null and the bucket and object names
// are fixed.
OpenUpload Upload(const std::string& id) { return OpenUpload{nullptr, "bucket", "object", id}; }

// Takes the upload without waiting for an initiation under way.
std::optional<OpenUpload> TakeNow(TransferControl& control) {
  // A clock at zero with the deadline equal to its own current time leaves TakeUpload no time to
  // wait for an initiation still under way.
  const fakes::ManualClock clock(0);
  return control.TakeUpload(clock, clock.MonotonicNow());
}

// The shutdown cancels a transfer and then takes its upload to abort it, on a thread of its
// own; the transfer's end may come first.
TEST(TransferControlTest, ACancelledTransferThatEndsFirstLeavesItsUploadToTheShutdown) {
  struct Case {
    const char* name;
    bool initiatingAtTheCancel;
  };
  // The initiation either ends before the cancel or starts before it and ends after; in both
  // orders the upload must go to the shutdown.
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
    // The transfer gives up the upload, so the shutdown's take below is the only abort.
    EXPECT_FALSE(control.KeepsUpload("upload-1"));
    const std::optional<OpenUpload> taken = TakeNow(control);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->uploadID, "upload-1");
  }
}

TEST(TransferControlTest, AnUploadNamedAfterTheShutdownGaveUpWaitingIsTheTransfersToAbort) {
  TransferControl control;
  ASSERT_TRUE(control.InitiationStarted());
  control.Cancel();
  // The initiation has not ended, so the shutdown's immediate take finds nothing and gives up.
  EXPECT_FALSE(TakeNow(control).has_value());
  control.InitiationEnded(Upload("upload-late"));
  // With the shutdown gone, the upload named late falls to the transfer, and after a cancel no new
  // initiation may start.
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
