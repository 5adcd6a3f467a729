/*
 * Checks the challenge texts for their form, their cut at a length limit and their uniqueness when
 * several threads draw them at once. For uniqueness the threads' lists are merged into sets after
 * the join, so a repeated text makes a set smaller than the number made. Both tests need a working
 * system random generator.
 */
#include "core/common/auth_challenge.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(AuthChallenge, IsCountRandomAndHostInAngleBrackets) {
  bool isRandom = false;
  const std::string text = MakeAuthChallenge("mail.example.test", 255, &isRandom);
  EXPECT_TRUE(isRandom);
  EXPECT_TRUE(std::regex_match(text, std::regex("<[1-9][0-9]*\\.[0-9]+@mail\\.example\\.test>"))) << text;
  // A long host gives way; the numbers stay whole.
  const std::string cut = MakeAuthChallenge(std::string(400, 'd'), 127);
  EXPECT_EQ(cut.size(), 127u);
  // The cut takes the closing ">" along with the end of the host, so this pattern has none.
  EXPECT_TRUE(std::regex_match(cut, std::regex("<[1-9][0-9]*\\.[0-9]+@d+"))) << cut;
}

TEST(AuthChallenge, NeverRepeatsAcrossThreadsAndIsNotFollowedByItsCount) {
  constexpr int kThreads = 8, kEach = 1000;
  // Sized before the threads start, so each can append to its own list without a lock.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[static_cast<size_t>(t)].push_back(MakeAuthChallenge("h", 255));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  std::set<std::string> randomParts;
  for (const auto& texts : made) {
    for (const std::string& text : texts) {
      all.insert(text);
      randomParts.insert(text.substr(text.find('.') + 1));
    }
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // The part after the count differs too: knowing the count of the next
  // challenge tells nothing of it.
  EXPECT_EQ(randomParts.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
