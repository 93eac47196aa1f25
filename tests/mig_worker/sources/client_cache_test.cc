/*
 * Exercises ClientCache with two unrelated client types. GetOrBuild runs its builder only when the
 * key has no entry of that type. An entry of another type under the same key reads as absent and
 * is rebuilt. A builder that fails leaves nothing cached.
 */
#include "mig_worker/sources/client_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace worker {
namespace {

struct FakeYotClient {
  std::string name;
};
struct FakeS3Client {};

TEST(ClientCacheTest, BuildsOncePerKeyAndRebuildsAnotherKind) {
  ClientCache cache;
  int builds = 0;
  auto build = [&]() -> platform::Result<std::shared_ptr<FakeYotClient>> {
    ++builds;
    return std::make_shared<FakeYotClient>(FakeYotClient{"yot"});
  };
  auto first = cache.GetOrBuild<FakeYotClient>("ak|sk|ep|bucket", build);
  auto again = cache.GetOrBuild<FakeYotClient>("ak|sk|ep|bucket", build);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(builds, 1);

  // Overwriting the key with a FakeS3Client makes Load<FakeYotClient> return null, so the next
  // GetOrBuild runs build again and builds reaches 2.
  cache.Store<FakeS3Client>("ak|sk|ep|bucket", std::make_shared<FakeS3Client>());
  EXPECT_EQ(cache.Load<FakeYotClient>("ak|sk|ep|bucket"), nullptr);
  ASSERT_TRUE(cache.GetOrBuild<FakeYotClient>("ak|sk|ep|bucket", build).has_value());
  EXPECT_EQ(builds, 2);

  auto failing = cache.GetOrBuild<FakeYotClient>(
      "other", []() -> platform::Result<std::shared_ptr<FakeYotClient>> { return platform::Fail("bad endpoint"); });
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(cache.Load<FakeYotClient>("other"), nullptr);
}

}  // namespace
}  // namespace worker
