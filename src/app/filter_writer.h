// The export layer's filters as the runner drives them: configured by
// published property name, then run by the report's Export.
#pragma once

#include <memory>
#include <string_view>

#include "app/writers.h"
#include "export/export_filter.h"

namespace lapora {

class FilterWriter : public ExportWriter {
 public:
  explicit FilterWriter(std::unique_ptr<TfrxCustomExportFilter> filter) : filter_(std::move(filter)) {}
  // Raises for a property the filter's class does not publish, or a value
  // it cannot take.
  void SetProperty(std::string_view name, std::string_view value) override;
  TfrxCustomExportFilter& Filter() const { return *filter_; }

 private:
  std::unique_ptr<TfrxCustomExportFilter> filter_;
};

template <class T>
std::unique_ptr<ExportWriter> MakeFilterWriter() {
  return std::make_unique<FilterWriter>(std::make_unique<T>());
}

}  // namespace lapora
