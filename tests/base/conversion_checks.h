// Shared by the conversion tests: the program's regional settings around
// every test, and the check that a conversion raises EConvertError with
// exactly the expected message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "base/format_settings.h"

namespace lapora::testutil {

class RegionalTest : public ::testing::Test {
 protected:
  void SetUp() override { ApplyRegionalSettings(); }
  void TearDown() override { ApplyRegionalSettings(); }
};

template <typename F>
void ExpectConvertError(F f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

}  // namespace lapora::testutil
