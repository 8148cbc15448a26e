// Filter expressions of datasets, compiled once per open against the fields.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/variant.h"
#include "platform/db/driver.h"

namespace lapora {

class DbFilter {
 public:
  // Compiles text against the columns; raises EDatabaseError on bad syntax or
  // an unknown field name.
  DbFilter(std::string_view text, const std::vector<DbColumn>& columns);
  ~DbFilter();
  bool Accepts(const std::vector<Variant>& row) const;

  struct Node;

 private:
  std::unique_ptr<Node> root_;
};

}  // namespace lapora
