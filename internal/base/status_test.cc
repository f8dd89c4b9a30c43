// SPDX-License-Identifier: Apache-2.0

#include "base/status.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/result.h"

namespace base {
namespace {

// Two distinct objects, so the test can show that Is() tells identities apart rather than text.
const Sentinel kErrTest{"pkg: test condition"};
const Sentinel kErrOther{"pkg: other condition"};

TEST(StatusTest, SentinelSurvivesWrapsAndRewording) {
  // Each Wrap prepends its context, so the outermost context comes first in the message.
  const Status wrapped = Status::Of(kErrTest).Wrap("inner").Wrap("outer");
  EXPECT_EQ(wrapped.message(), "outer: inner: pkg: test condition");
  EXPECT_TRUE(wrapped.Is(kErrTest));
  EXPECT_FALSE(wrapped.Is(kErrOther));

  // The message is fully replaced, yet the sentinel identity still matches.
  const Status reworded = Status::Of(kErrTest).WithMessage("pkg: test condition, got \"x\"");
  EXPECT_TRUE(reworded.Is(kErrTest));
  EXPECT_EQ(reworded.message(), "pkg: test condition, got \"x\"");
}

TEST(StatusTest, OkStaysOkAndPlainErrorsMatchNoSentinel) {
  // Wrapping an ok Status gives ok, and its message is the empty string.
  EXPECT_TRUE(Status::Ok().Wrap("context").ok());
  EXPECT_EQ(Status::Ok().message(), "");
  const Status plain = Status::Error("boom").Wrap("ctx");
  EXPECT_FALSE(plain.ok());
  EXPECT_EQ(plain.message(), "ctx: boom");
  // Error() attaches no sentinel, and wrapping adds none.
  EXPECT_FALSE(plain.Is(kErrTest));
}

TEST(StatusTest, ErrnoAbsenceIsRecognisable) {
  // Only ENOENT maps to kErrNotExist; EACCES is an ordinary failure.
  EXPECT_TRUE(Status::FromErrno("open /x", ENOENT).Is(kErrNotExist));
  EXPECT_FALSE(Status::FromErrno("open /x", EACCES).Is(kErrNotExist));
  // rfind with position 0 returns 0 only when the message starts with "open /x: ".
  EXPECT_EQ(Status::FromErrno("open /x", ENOENT).message().rfind("open /x: ", 0), 0u);
}

TEST(ResultTest, CarriesValueOrError) {
  // Both assignments use the implicit constructors, from a value and from an error Status.
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Status::Error("nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "nope");
}

}  // namespace
}  // namespace base
