// XML reader: any input loads or ends with our exception; a loaded document
// writes and reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "model/xml_document.h"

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
  again.LoadFromString(once);
  if (again.SaveToString() != once) __builtin_trap();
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
