#include "utils/crypto_util/md5_lanes.h"

#include <algorithm>

namespace crypto_util {
namespace {

// Blocks each lane advances between looks at who is waiting, and each message hashed alone
// between looks at whether the lanes opened: 4 KiB, a few microseconds.
constexpr size_t kStrideBlocks = 64;
// Three messages at once open the lanes: hashed side by side they cost about what two cost
// alone, and they leave a core or two to the rest of the program.
constexpr int kCrowd = 3;
// What an empty lane hashes.
alignas(64) const uint8_t kIdleBlocks[kStrideBlocks * kMd5BlockBytes] = {};

}  // namespace

Md5Lanes& Md5Lanes::Shared() {
  static Md5Lanes* const shared = new Md5Lanes(Md5X16Kernel(), kCrowd);
  return *shared;
}

Md5State Md5Lanes::Hash(Md5State state, const uint8_t* data, size_t blocks) {
  Message own(state, data, blocks);
  if (!kernel_ || blocks < kLeastBlocks) {
    Md5Blocks(own.state, data, blocks);
    return own.state;
  }
  std::unique_lock lock(mu_);
  if (lanes_open_.load(std::memory_order_relaxed)) {
    own.turn = Message::Turn::kWaiting;
    waiting_.push_back(&own);
  } else if (alone_ + 1 < crowd_) {
    ++alone_;
  } else {
    lanes_open_.store(true, std::memory_order_relaxed);
    own.turn = Message::Turn::kRunLanes;
    waiting_.push_back(&own);
  }
  for (;;) {
    switch (own.turn) {
      case Message::Turn::kAlone: HashAlone(own, lock); break;
      case Message::Turn::kWaiting:
        own.wake.wait(lock, [&] { return own.turn != Message::Turn::kWaiting; });
        break;
      case Message::Turn::kRunLanes: RunLanes(own, lock); break;
      case Message::Turn::kDone: return own.state;
    }
  }
}

void Md5Lanes::HashAlone(Message& own, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  while (own.left > 0 && !lanes_open_.load(std::memory_order_relaxed)) {
    const size_t n = std::min(own.left, kStrideBlocks);
    Md5Blocks(own.state, own.next, n);
    own.next += n * kMd5BlockBytes;
    own.left -= n;
  }
  lock.lock();
  if (own.left == 0) {
    --alone_;
    own.turn = Message::Turn::kDone;
  } else if (lanes_open_.load(std::memory_order_relaxed)) {
    --alone_;
    own.turn = Message::Turn::kWaiting;
    waiting_.push_back(&own);
  }
}

void Md5Lanes::RunLanes(Message& own, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    int active = 0;
    for (int l = 0; l < 16; ++l) {
      if (!in_lane_[l] && !waiting_.empty()) PutInLane(l);
      active += in_lane_[l] != nullptr;
    }
    // Messages hashed alone move in within a stride; without them only this thread's own
    // message is left, and it goes on alone.
    if (active < 2 && alone_ == 0) {
      lanes_open_.store(false, std::memory_order_relaxed);
      SendBackAlone(*TakeOutOfLane(LaneOf(own)), own);
      return;
    }

    lock.unlock();
    size_t n = kStrideBlocks;
    for (const Message* message : in_lane_) {
      if (message) n = std::min(n, message->left);
    }
    const uint8_t* data[16];
    for (int l = 0; l < 16; ++l) data[l] = in_lane_[l] ? in_lane_[l]->next : kIdleBlocks;
    kernel_(lane_states_, data, n);
    for (Message* message : in_lane_) {
      if (!message) continue;
      message->next += n * kMd5BlockBytes;
      message->left -= n;
    }
    blocks_in_lanes_.fetch_add(n * static_cast<uint64_t>(active), std::memory_order_relaxed);
    lock.lock();

    bool own_done = false;
    for (int l = 0; l < 16; ++l) {
      if (!in_lane_[l] || in_lane_[l]->left > 0) continue;
      Message* done = TakeOutOfLane(l);
      done->turn = Message::Turn::kDone;
      if (done == &own) {
        own_done = true;
      } else {
        done->wake.notify_one();  // under mu_: its thread cannot end it before this returns
      }
    }
    if (own_done) return HandOverLanes(own);
  }
}

void Md5Lanes::HandOverLanes(const Message& own) {
  Message* next = waiting_.empty() ? nullptr : waiting_.front();
  int left = static_cast<int>(waiting_.size());
  for (Message* message : in_lane_) {
    if (!message) continue;
    next = message;
    ++left;
  }
  if (left >= 2) {
    next->turn = Message::Turn::kRunLanes;
    next->wake.notify_one();
    return;
  }
  lanes_open_.store(false, std::memory_order_relaxed);
  if (!next) return;
  if (const int lane = LaneOf(*next); lane >= 0) TakeOutOfLane(lane);
  waiting_.clear();
  SendBackAlone(*next, own);
}

void Md5Lanes::PutInLane(int lane) {
  Message* message = waiting_.front();
  waiting_.pop_front();
  in_lane_[lane] = message;
  for (int w = 0; w < 4; ++w) lane_states_.words[w][lane] = message->state.words[w];
}

int Md5Lanes::LaneOf(const Message& message) const {
  const auto it = std::find(in_lane_.begin(), in_lane_.end(), &message);
  return it == in_lane_.end() ? -1 : static_cast<int>(it - in_lane_.begin());
}

Md5Lanes::Message* Md5Lanes::TakeOutOfLane(int lane) {
  Message* message = in_lane_[lane];
  for (int w = 0; w < 4; ++w) message->state.words[w] = lane_states_.words[w][lane];
  in_lane_[lane] = nullptr;
  return message;
}

void Md5Lanes::SendBackAlone(Message& message, const Message& own) {
  ++alone_;
  message.turn = Message::Turn::kAlone;
  if (&message != &own) message.wake.notify_one();
}

}  // namespace crypto_util
