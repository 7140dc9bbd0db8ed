// Checks that the fake platform's failure injection hits the call it names.
#include <gtest/gtest.h>

#include "tests/core/fake_platform.h"

namespace korvalt::testing {
namespace {

TEST(FakePlatform, FailsTheNthCallOfAService) {
  FakePlatform fake;
  fake.AddFile("C:\\NEWS.BAT", "abc");
  fake.FailNth(Service::OpenFile, 2, Failure::Refuse(Refusal::NoHandleLeft));
  EXPECT_TRUE(fake.OpenFile("C:\\NEWS.BAT", Access::ReadOnly).ok());
  const auto second = fake.OpenFile("C:\\NEWS.BAT", Access::ReadOnly);
  EXPECT_TRUE(second.failure.refused(Refusal::NoHandleLeft));
  EXPECT_FALSE(fake.OpenFile("C:\\MISSING\\X", Access::ReadOnly).failure.refused(Refusal::FileNotFound));
}

} // namespace
} // namespace korvalt::testing
