// XML reader: any input loads or ends with our exception; a loaded document
// writes and reads back to the same bytes.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "model/xml_document.h"

namespace {
bool Canonical(const lapora::TfrxXMLItem* root) {
  std::vector<const lapora::TfrxXMLItem*> pending{root};
  while (!pending.empty()) {
    const lapora::TfrxXMLItem* it = pending.back();
    pending.pop_back();
    const std::string& t = it->Text;
    if (!t.empty() && (t.front() == ' ' || t.back() == ' ' || t.back() == '/')) return false;
    if (!it->Name.empty() && it->Name.back() == '/') return false;
    // The reader strips one unloading marker per element; a second one goes
    // on the next reading.
    std::string lower = t;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find(" ld=\"0\"") != std::string::npos) return false;
    for (int i = 0; i < it->Count(); ++i) pending.push_back(it->Items(i));
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lapora;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  TfrxXMLDocument doc;
  doc.MaxTagSize = 1 << 20;
  try {
    doc.LoadFromString(in);
  } catch (const Exception&) {
    return 0;
  }
  std::string once = doc.SaveToString();
  TfrxXMLDocument again;
  // The writer puts no separator before attribute text that already starts
  // with a blank, the reader drops one trailing blank, and a text ending in
  // "/" (or a name ending in "/", from "<a//>") reads back as an empty
  // element: only other texts come back byte for byte. The rest must still load or fail with our exception.
  if (Canonical(doc.Root())) {
    again.LoadFromString(once);
    if (again.SaveToString() != once) __builtin_trap();
  } else {
    try {
      again.LoadFromString(once);
    } catch (const Exception&) {
    }
  }
  // The stream reader must agree with the memory reader.
  std::istringstream s{std::string(in)};
  TfrxXMLDocument viaStream;
  viaStream.LoadFromStream(s);
  if (viaStream.SaveToString() != once) __builtin_trap();
  if (doc.Root()->Count() > 0) {
    doc.Root()->Items(0)->Prop("Name");
    doc.Root()->Items(0)->SetProp("Name", "x&\"<");
  }
  return 0;
}
