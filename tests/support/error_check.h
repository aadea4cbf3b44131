// GoogleTest checks of the program's error type: a failure shows its kind
// and message, so a set-up step that fails says why.
#pragma once

#include <gtest/gtest.h>

#include "fs/result.h"

namespace qovrim::test {

// ASSERT_TRUE(test::succeeded(f(...))) passes when f returned no error.
inline ::testing::AssertionResult succeeded(const Error& e) {
  if (!e) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "error kind " << static_cast<int>(e.kind) << ": " << e.message;
}

}  // namespace qovrim::test
