/*
 * Checks that formatting an error into another keeps it reachable as a cause, and that Go verbs
 * mix with printf ones.
 */
#include "platform/errors/error.h"

#include <gtest/gtest.h>

namespace {

TEST(Error, WrapsCauseAndFormats) {
  errors::Error base = errors::New("event not found from any relay");
  errors::Error wrapped = errors::Errorf("failed to fetch index event: %w", base);
  EXPECT_EQ(wrapped.message(), "failed to fetch index event: event not found from any relay");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_TRUE(wrapped.Is(base));
  EXPECT_FALSE(base.Is(wrapped));
  // Same text but a separately built error, so identity does not match.
  EXPECT_FALSE(wrapped.Is(errors::New("event not found from any relay")));

  // `%v` wraps just as `%w` does; the search goes from `twice` through `wrapped` to `base`.
  errors::Error twice = errors::Errorf("outer: %v", wrapped);
  EXPECT_TRUE(twice.Is(base));
}

TEST(Error, GoVerbsAndPrintfMix) {
  errors::Error e = errors::Errorf("unsupported event kind: %d (only %v are supported)", 30023,
                                   std::string("[30818 30041]"));
  EXPECT_EQ(e.message(), "unsupported event kind: 30023 (only [30818 30041] are supported)");
  // The `%v` argument is a string, and only an Error argument becomes a cause.
  EXPECT_EQ(e.cause(), nullptr);
  EXPECT_EQ(errors::Sprintf("%s %d%% %v", "a", 5, true), "a 5% true");
  errors::Error m = errors::Errorf("marked conversion failed: %w, stderr: %s",
                                   errors::New("exit status 1"), std::string("boom"));
  EXPECT_EQ(m.message(), "marked conversion failed: exit status 1, stderr: boom");
}

}  // namespace
