/*
 * Configures the wrapped export filter by property name: the name is resolved as a property path,
 * and one the filter lacks raises with its class name.
 */
#include "app/filter_writer.h"

#include "base/error.h"
#include "model/persistent.h"

namespace lapora {

void FilterWriter::SetProperty(std::string_view name, std::string_view value) {
  TPersistent* obj = filter_.get();
  const PropInfo* p = FindPropPath(obj, name);
  if (!p)
    throw Exception("The writer " + std::string(filter_->ClassName()) + " has no property \"" +
                    std::string(name) + "\"");
  SetPropText(obj, *p, value);
}

}  // namespace lapora
