/*
 * Tests TransferSlots, a counting limit. TransferSlot::Take blocks while every slot is held and
 * returns a slot that frees its place when destroyed; a stop token turns a blocked Take into
 * nullopt.
 */
#include "mig_worker/budget/transfer_slots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stop_token>

namespace worker {
namespace {

TEST(TransferSlotsTest, WaitsWhileAllSlotsAreHeldUntilOneIsFreedOrTheStop) {
  TransferSlots slots(2);
  std::optional<TransferSlot> first = TransferSlot::Take(slots);
  std::optional<TransferSlot> second = TransferSlot::Take(slots);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(slots.Held(), 2);
  // The slot taken in the lambda is a temporary, so it is freed as soon as has_value() returns.
  auto third = std::async(std::launch::async, [&] { return TransferSlot::Take(slots).has_value(); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  first.reset();
  EXPECT_TRUE(third.get());
  // Only the second slot is still held.
  EXPECT_EQ(slots.Held(), 1);

  std::stop_source stop;
  std::optional<TransferSlot> fourth = TransferSlot::Take(slots);
  auto stopped = std::async(std::launch::async, [&] { return TransferSlot::Take(slots, stop.get_token()).has_value(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  stop.request_stop();
  EXPECT_FALSE(stopped.get());
  // The stopped Take got no slot, so the count stays at the second and fourth slots.
  EXPECT_EQ(slots.Held(), 2);
}

}  // namespace
}  // namespace worker
