// Report texts and links from outside, as the HTML writer puts them into a
// document: whatever the input, a cell's text holds no markup but the
// writer's own elements, and a link is either left out or an attribute
// value that cannot end its quotes or start a script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "export/html/html_export.h"

using namespace lapora;

namespace {

// True when every "<" of `html` opens one of the writer's own elements.
bool OnlyOwnElements(std::string_view html) {
  static constexpr std::string_view kOwn[] = {"<br>", "<b>", "</b>", "<i>", "</i>", "<u>", "</u>",
                                              "<s>", "</s>", "<span style=\"color:#", "</span>"};
  for (std::size_t p = html.find('<'); p != std::string_view::npos; p = html.find('<', p + 1)) {
    bool own = false;
    for (std::string_view t : kOwn) own = own || html.substr(p, t.size()) == t;
    if (!own) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool tags = data[0] & 1;
  std::u16string text;
  for (std::size_t i = 1; i + 1 < size; i += 2) text += char16_t(data[i] | (data[i + 1] << 8));
  const std::string cell = TfrxHTMLExport::CellText(text, tags);
  if (!OnlyOwnElements(cell)) std::abort();

  const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string safe = TfrxHTMLExport::SafeURL(url);
  if (safe.find_first_of("\"<>") != std::string::npos) std::abort();
  std::string plain;
  for (char c : safe)
    if (static_cast<unsigned char>(c) > 32) plain += char(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view bad : {"javascript:", "vbscript:", "data:"})
    if (plain.rfind(bad, 0) == 0) std::abort();
  return 0;
}
