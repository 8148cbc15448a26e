// Connection facts of the database servers that scripts/test_servers.sh
// starts for a test run. Tests of a server that is not listed skip.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/db/db.h"

namespace lapora::testing {

// Fills settings for the server whose env-file keys start with prefix ("PG",
// "MY", "FB"); false with the reason when it is not running.
bool ServerSettings(const std::string& prefix, DbConnectionSettings& settings, std::string& why);
// One value of the env file ("" when absent).
std::string ServerFact(const std::string& key);

// A folder for files of this test program, emptied at first use.
std::string TempDir();

// Heap bytes in use now (0 where the allocator does not say).
std::size_t HeapInUse();
// Files of this process open in folder (directly in it, named or not).
int FilesOpenIn(const std::string& folder);

}  // namespace lapora::testing

#define LAPORA_REQUIRE_SERVER(prefix, settings)                                           \
  ::lapora::DbConnectionSettings settings;                                                \
  do {                                                                                    \
    std::string why_;                                                                     \
    if (!::lapora::testing::ServerSettings(prefix, settings, why_)) GTEST_SKIP() << why_; \
  } while (0)
