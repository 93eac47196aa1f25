#include "utils/crypto_util/md5.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <barrier>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "utils/crypto_util/hex.h"
#include "utils/crypto_util/md5_lanes.h"
#include "utils/crypto_util/md5_x16.h"

namespace crypto_util {
namespace {

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

Md5Digest OpenSslMd5(std::span<const uint8_t> data) {
  Md5Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

std::string HexOf(const Md5Digest& digest) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Each lane through the one-message code: what any lane kernel must compute.
void ReferenceLanes(Md5LaneStates& states, const uint8_t* const (&data)[16], size_t blocks) {
  for (int lane = 0; lane < 16; ++lane) {
    Md5State state;
    for (int w = 0; w < 4; ++w) state.words[w] = states.words[w][lane];
    Md5Blocks(state, data[lane], blocks);
    for (int w = 0; w < 4; ++w) states.words[w][lane] = state.words[w];
  }
}

// The whole message through `lanes`.
Md5Digest DigestWith(Md5Lanes& lanes, std::span<const uint8_t> message) {
  const size_t blocks = message.size() / kMd5BlockBytes;
  return Md5Finish(lanes.Hash({}, message.data(), blocks), message.data() + blocks * kMd5BlockBytes, message.size());
}

TEST(Md5Test, KnownAnswersAndEveryTailLength) {
  const struct {
    std::string text, hex;
  } known[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
               {"abc", "900150983cd24fb0d6963f7d28e17f72"},
               {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                "57edf4a22be3c955ac49da2e2107b67a"}};
  for (const auto& k : known) {
    const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(k.text.data()), k.text.size());
    EXPECT_EQ(HexOf(DigestWith(Md5Lanes::Shared(), text)), k.hex) << k.text;
  }
  // Every length of tail and of padding, and messages past the size the lanes take.
  const std::vector<uint8_t> bytes = Bytes(3 * Md5Lanes::kLeastBlocks * kMd5BlockBytes + 77, 1);
  for (size_t n = 0; n <= 3 * kMd5BlockBytes; ++n) {
    ASSERT_EQ(DigestWith(Md5Lanes::Shared(), {bytes.data(), n}), OpenSslMd5({bytes.data(), n})) << n;
  }
  for (const size_t n : {Md5Lanes::kLeastBlocks * kMd5BlockBytes, bytes.size()}) {
    EXPECT_EQ(DigestWith(Md5Lanes::Shared(), {bytes.data(), n}), OpenSslMd5({bytes.data(), n})) << n;
  }
}

TEST(Md5Test, TheVectorKernelHashesEachLaneAsTheReferenceDoes) {
  const Md5LaneKernel kernel = Md5X16Kernel();
  if (!kernel) GTEST_SKIP() << "this CPU has no AVX-512";
  constexpr size_t kBlocks = 37;
  std::vector<std::vector<uint8_t>> messages;
  const uint8_t* data[16];
  Md5LaneStates vector{}, reference{};
  for (int lane = 0; lane < 16; ++lane) {
    messages.push_back(Bytes(kBlocks * kMd5BlockBytes, 100 + lane));
    data[lane] = messages.back().data();
    for (int w = 0; w < 4; ++w) vector.words[w][lane] = reference.words[w][lane] = 0x01020304u * (lane + 1) + w;
  }
  kernel(vector, data, kBlocks);
  ReferenceLanes(reference, data, kBlocks);
  for (int w = 0; w < 4; ++w) {
    for (int lane = 0; lane < 16; ++lane) EXPECT_EQ(vector.words[w][lane], reference.words[w][lane]) << w << "," << lane;
  }
}

// Threads that hash at once share the lanes, joining and leaving at any block, and each gets
// its own message's digest; one or two at a time never open them. With the reference lanes
// everywhere, and with the vector kernel where the CPU has it.
void ExpectCrowdedMessagesShareTheLanes(Md5LaneKernel kernel) {
  Md5Lanes lanes(kernel, 3);
  const std::vector<uint8_t> alone = Bytes(Md5Lanes::kLeastBlocks * kMd5BlockBytes * 2 + 5, 7);
  for (int pair = 0; pair < 3; ++pair) {
    std::thread other([&] { EXPECT_EQ(DigestWith(lanes, alone), OpenSslMd5(alone)); });
    EXPECT_EQ(DigestWith(lanes, alone), OpenSslMd5(alone));
    other.join();
  }
  EXPECT_EQ(lanes.BlocksInLanes(), 0u);

  constexpr int kThreads = 24;  // more than the lanes hold
  std::vector<std::vector<uint8_t>> messages;
  for (int i = 0; i < kThreads; ++i) {
    // Of different lengths, so that they leave the lanes at different blocks.
    messages.push_back(Bytes((Md5Lanes::kLeastBlocks + 97 * i) * kMd5BlockBytes + i, 1000 + i));
  }
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(DigestWith(lanes, messages[i]), OpenSslMd5(messages[i])) << i;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GT(lanes.BlocksInLanes(), 0u);
}

TEST(Md5LanesTest, CrowdedMessagesShareTheLanesAndEachKeepsItsDigest) {
  ExpectCrowdedMessagesShareTheLanes(&ReferenceLanes);
  if (const Md5LaneKernel kernel = Md5X16Kernel()) ExpectCrowdedMessagesShareTheLanes(kernel);
}

}  // namespace
}  // namespace crypto_util
