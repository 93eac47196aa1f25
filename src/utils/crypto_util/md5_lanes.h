#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "utils/crypto_util/md5.h"
#include "utils/crypto_util/md5_x16.h"

namespace crypto_util {

// Shares the MD5 work of threads that hash large messages at the same time. While one or
// two hash, each hashes its own message, as fast as one core hashes. Once a third comes,
// one of them hashes every message side by side in the sixteen lanes of the vector kernel,
// which costs about what two messages cost alone, and the others wait; the lanes close
// again when a single message is left. Each message stays with its own thread whenever it
// is not in a lane. Safe for concurrent use.
class Md5Lanes {
 public:
  // A null kernel: every thread hashes its own message. The lanes open once `crowd`
  // messages are hashed at once.
  Md5Lanes(Md5LaneKernel kernel, int crowd) : kernel_(kernel), crowd_(crowd) {}
  Md5Lanes(const Md5Lanes&) = delete;
  Md5Lanes& operator=(const Md5Lanes&) = delete;

  // The one of the process, with the kernel this CPU runs.
  static Md5Lanes& Shared();

  // Hashes `blocks` whole blocks of 64 bytes at `data` on from `state`.
  Md5State Hash(Md5State state, const uint8_t* data, size_t blocks);

  // Blocks of all messages hashed in lanes so far.
  uint64_t BlocksInLanes() const { return blocks_in_lanes_.load(std::memory_order_relaxed); }

  // Smaller messages are always hashed alone: a hand-over between threads costs more.
  static constexpr size_t kLeastBlocks = (256 * 1024) / kMd5BlockBytes;

 private:
  // One message being hashed. Who may touch its progress is handed on under mu_: its own
  // thread while it is alone, the thread running the lanes while it is queued or in a lane.
  struct Message {
    Message(Md5State state, const uint8_t* data, size_t blocks) : next(data), left(blocks), state(state) {}

    const uint8_t* next;  // the first block not yet hashed
    size_t left;          // blocks not yet hashed
    Md5State state;
    enum class Turn { kAlone, kWaiting, kRunLanes, kDone } turn = Turn::kAlone;
    std::condition_variable wake;
  };

  void HashAlone(Message& own, std::unique_lock<std::mutex>& lock);
  // Runs the lanes until `own` is hashed or the lanes close.
  void RunLanes(Message& own, std::unique_lock<std::mutex>& lock);

  // The rest, with mu_ held. Once `own` is done: another waiting thread runs the lanes, or
  // they close.
  void HandOverLanes(const Message& own);
  void PutInLane(int lane);  // the first waiting message
  int LaneOf(const Message& message) const;  // -1 when it is in none
  // Gives the lane's message its state back and frees the lane.
  Message* TakeOutOfLane(int lane);
  // `message` goes on alone on its own thread, woken unless it is `own`.
  void SendBackAlone(Message& message, const Message& own);

  const Md5LaneKernel kernel_;
  const int crowd_;
  std::atomic<uint64_t> blocks_in_lanes_{0};

  std::mutex mu_;
  std::deque<Message*> waiting_;  // for a lane
  int alone_ = 0;                 // messages hashed by their own threads
  // Set while a thread runs the lanes (written under mu_): messages hashed alone move in.
  std::atomic<bool> lanes_open_{false};

  // Touched only by the thread running the lanes.
  std::array<Message*, 16> in_lane_{};
  Md5LaneStates lane_states_{};
};

}  // namespace crypto_util
