#include "utils/random_string.h"

#include <ctime>
#include <mutex>
#include <random>
#include <string_view>

namespace utils {

std::string GenRandomString(int n) {
  // The last character of the alphabet is never drawn: the draw covers the first 61.
  static constexpr std::string_view kAlphabet =
      "1234567890abcdefghijklmnopqistuvwxyzABCDEFGHIJKLMNOPQISTUVWXYZ";
  static std::mutex mu;
  static std::mt19937_64 generator;

  const int count = n < 1 ? 1 : n;
  std::string out;
  out.reserve(static_cast<size_t>(count));
  std::lock_guard lock(mu);
  generator.seed(static_cast<uint64_t>(std::time(nullptr)));
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 2);
  for (int i = 0; i < count; ++i) out.push_back(kAlphabet[pick(generator)]);
  return out;
}

}  // namespace utils
