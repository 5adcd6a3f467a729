// The locks of several server instances on one store: names, the store's
// jobs, claims. Two handles of one process conflict as two processes do, so
// each "instance" here is an object of its own; tests/e2e/multi_instance.py
// runs the real processes.
#include "store/store_instances.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/test_folder.h"

namespace {

// `again` is refused twice and then joins, which also shows that a failed Join leaves the object
// usable.
TEST(StoreInstances, OneInstancePerNameAndEachSeesTheOthers) {
  platform::TestFolder folder;
  CStoreInstances a;
  CStoreInstances b;
  CStoreInstances again;
  std::string error;
  ASSERT_TRUE(a.Join(folder.Root(), "", error)) << error;
  // The instance's own byte is locked by now, but a handle's own locks do not count as another's.
  EXPECT_FALSE(a.OthersRunning()) << "alone on the store";
  EXPECT_FALSE(again.Join(folder.Root(), "", error)) << "a second default instance";
  EXPECT_NE(error.find("another instance"), std::string::npos) << error;
  ASSERT_TRUE(b.Join(folder.Root(), "b", error)) << error;
  EXPECT_TRUE(a.OthersRunning());
  EXPECT_TRUE(b.OthersRunning());
  // Names differ by letter case only: the same instance.
  EXPECT_FALSE(again.Join(folder.Root(), "B", error));
  b.Leave();
  EXPECT_FALSE(a.OthersRunning()) << "the other left";
  EXPECT_TRUE(again.Join(folder.Root(), "B", error)) << "the name is free again: " << error;
  EXPECT_TRUE(a.OthersRunning());
}

// Joining does not take the jobs: `a` joins first, yet `b` gets them because it asks first.
TEST(StoreInstances, StoreJobsRunInOneInstanceAndPassOnWhenItEnds) {
  platform::TestFolder folder;
  CStoreInstances unjoined;
  EXPECT_TRUE(unjoined.RunsStoreJobs()) << "a lone program that never joined runs its jobs";
  CStoreInstances a;
  CStoreInstances b;
  CStoreInstances c;
  std::string error;
  ASSERT_TRUE(a.Join(folder.Root(), "a", error));
  ASSERT_TRUE(b.Join(folder.Root(), "b", error));
  ASSERT_TRUE(c.Join(folder.Root(), "c", error));
  EXPECT_TRUE(b.RunsStoreJobs());
  EXPECT_FALSE(a.RunsStoreJobs());
  EXPECT_FALSE(c.RunsStoreJobs());
  EXPECT_TRUE(b.RunsStoreJobs()) << "the holder keeps them";
  b.Leave();
  // Each of the two is asked once; whichever asks first takes the freed byte and the other finds
  // it held, so the sum is 1.
  const int takers = (a.RunsStoreJobs() ? 1 : 0) + (c.RunsStoreJobs() ? 1 : 0);
  EXPECT_EQ(takers, 1) << "exactly one instance takes the jobs over";
  // Having left, `b` is unjoined and RunsStoreJobs is true for it again, so it is IsJoined that
  // makes this hold.
  EXPECT_FALSE(b.RunsStoreJobs() && b.IsJoined());
}

TEST(StoreInstances, LockBytesAreOfTheNameAndItsLetterCase) {
  EXPECT_EQ(StoreLockByte("example.test"), StoreLockByte("EXAMPLE.test"));
  // The names differ in the last letter only. The last step multiplies by an odd number, which
  // keeps different values different within 40 bits, so these two can never meet.
  EXPECT_NE(StoreLockByte("example.test"), StoreLockByte("example.tesu"));
  for (const char* name : {"", "a", "deliver:EXAMPLE.TEST", "fetch:user@pop.test:110"}) {
    EXPECT_GE(StoreLockByte(name), 1) << name;
    EXPECT_LE(StoreLockByte(name), int64_t{1} << 40) << name;
  }
}

// Plain byte numbers are used here, without StoreLockByte. The count for byte 7 in `mine` goes 1,
// 2, 1, 0, and only at 0 can `theirs` take it.
TEST(StoreInstances, LockFileCountsTakesOfOneByte) {
  platform::TestFolder folder;
  CStoreLockFile mine(folder.Root(), "route.lck");
  CStoreLockFile theirs(folder.Root(), "route.lck");
  EXPECT_EQ(mine.TryLock(7), CStoreLockFile::Take::kTaken);
  EXPECT_EQ(mine.TryLock(7), CStoreLockFile::Take::kTaken) << "two keys of one byte in one instance";
  EXPECT_EQ(theirs.TryLock(7), CStoreLockFile::Take::kHeldElsewhere);
  EXPECT_TRUE(theirs.OthersHold());
  mine.Unlock(7);
  EXPECT_EQ(theirs.TryLock(7), CStoreLockFile::Take::kHeldElsewhere) << "the second key still holds it";
  mine.Unlock(7);
  EXPECT_EQ(theirs.TryLock(7), CStoreLockFile::Take::kTaken);
  // The count of `mine` is already gone, so this must not disturb the lock `theirs` now has; the
  // next line checks that.
  mine.Unlock(7);  // not held: nothing happens
  EXPECT_EQ(mine.TryLock(7), CStoreLockFile::Take::kHeldElsewhere);
  EXPECT_EQ(mine.TryLock(8), CStoreLockFile::Take::kTaken) << "other bytes stay free";
}

// `other` plays the second instance with a handle of its own, while the claim functions use the
// one this process keeps for the folder.
TEST(StoreInstances, ClaimsAreRefusedWhileAnotherInstanceHoldsTheKey) {
  platform::TestFolder folder;
  CStoreLockFile other(folder.Root(), kClaimsLockFile);
  const std::string key = "deliver:FAR.TEST";
  ASSERT_EQ(other.TryLock(StoreLockByte(key)), CStoreLockFile::Take::kTaken);
  EXPECT_FALSE(StoreClaimTake(folder.Root(), key));
  EXPECT_TRUE(StoreClaimTake(folder.Root(), "deliver:NEAR.TEST"));
  other.Unlock(StoreLockByte(key));
  ASSERT_TRUE(StoreClaimTake(folder.Root(), key));
  EXPECT_EQ(other.TryLock(StoreLockByte(key)), CStoreLockFile::Take::kHeldElsewhere);
  StoreClaimRelease(folder.Root(), key);
  EXPECT_EQ(other.TryLock(StoreLockByte(key)), CStoreLockFile::Take::kTaken);
  // The process keeps its claims file open after the test ends, so this byte would otherwise stay
  // locked.
  StoreClaimRelease(folder.Root(), "deliver:NEAR.TEST");
}

// The same failure has two outcomes: a claim is given, since refusing would stop delivery, while
// Join fails and tells why.
TEST(StoreInstances, AClaimInAFolderThatCannotHoldTheFileIsGivenAndLogged) {
  platform::TestFolder folder;
  const std::string missing = folder.Path("no/such/folder");
  EXPECT_TRUE(StoreClaimTake(missing, "deliver:X.TEST"));
  // No lock was taken for this claim, so the release finds no count and does nothing.
  StoreClaimRelease(missing, "deliver:X.TEST");
  CStoreInstances instance;
  std::string error;
  EXPECT_FALSE(instance.Join(missing, "a", error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
