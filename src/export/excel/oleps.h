// Property-set streams (document properties such as title, author and the
// save times) that accompany a document inside a compound file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/excel/cbff.h"

namespace lapora {

// A GUID in its 16-byte binary form (first three fields little-endian).
using TOlepsGuid = std::array<std::uint8_t, 16>;
// Parses "F29F85E0-4FF9-1068-AB91-08002B27B3D9"; raises on malformed text.
TOlepsGuid OlepsGuid(std::string_view text);

// Variant types used here.
inline constexpr std::uint16_t kVtI2 = 2;
inline constexpr std::uint16_t kVtI4 = 3;
inline constexpr std::uint16_t kVtLpstr = 30;
inline constexpr std::uint16_t kVtFiletime = 64;

class TOlepsProp {
 public:
  TOlepsProp(std::uint32_t id, std::uint16_t type) : Id(id), Type(type), Value(2) {}
  std::uint32_t Id;
  std::uint16_t Type;
  TBlockStream Value;  // the value bytes after the type field
};

class TOlepsPropSet {
 public:
  explicit TOlepsPropSet(const TOlepsGuid& format_id) : FormatId(format_id) {}

  TOlepsProp& AddProperty(std::uint32_t id, std::uint16_t type);
  // A VT_LPSTR property; nothing for an empty text. The bytes are stored as
  // given (UTF-8 in this system).
  void AddString(std::uint32_t id, std::string_view text);
  // A VT_FILETIME property (100-ns intervals since 1 January 1601).
  void AddFileTime(std::uint32_t id, std::uint64_t filetime);
  void AddInt32(std::uint32_t id, std::int32_t value);

  TOlepsGuid FormatId;
  std::vector<std::unique_ptr<TOlepsProp>> Properties;
};

class TOlepsStream {
 public:
  TOlepsPropSet& AddSet(const TOlepsGuid& format_id);
  void WriteSets(TBlockStream& target) const;

  std::vector<std::unique_ptr<TOlepsPropSet>> Sets;
};

// A date-time (days since 30 December 1899) taken field by field as a
// FILETIME, without any time-zone conversion.
std::uint64_t DateTimeToFileTime(double dt);

// The document properties a workbook carries; empty texts are left out.
struct TOlepsSummary {
  std::string Title, Subject, Author, Keywords, Revision, AppName, Comment;
  std::string Category, Company, Manager;
  double CreationTime = 0;
};

inline constexpr char16_t kSummaryInformationName[] = u"\x0005SummaryInformation";
inline constexpr char16_t kDocumentSummaryInformationName[] =
    u"\x0005"
    u"DocumentSummaryInformation";

// The two property streams of a workbook.
void WriteSummaryInformation(const TOlepsSummary& s, TBlockStream& target);
void WriteDocumentSummaryInformation(const TOlepsSummary& s, TBlockStream& target);

}  // namespace lapora
