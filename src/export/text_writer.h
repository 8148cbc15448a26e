// Small text-writing helpers shared by the package writers (spreadsheet,
// word processing and web documents): a writer over an output stream, a
// writer that owns a file, a de-duplicating string list, XML escaping and
// colour conversion.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/graphics.h"

namespace lapora {

// A list of strings where adding a string that is already present (exact,
// case-sensitive comparison) answers the index of the existing one. Not
// sorted; indices are stable.
class TfrxStrList {
 public:
  int Add(std::string s);
  // Index of `s`, or -1.
  int IndexOf(std::string_view s) const;
  int Count() const { return int(items_.size()); }
  const std::string& operator[](int i) const { return items_[std::size_t(i)]; }
  const std::vector<std::string>& Items() const { return items_; }
  void Clear();

 private:
  std::vector<std::string> items_;
  std::unordered_multimap<std::size_t, int> index_;
};

// Writes text to a stream. Nothing is added between writes: no line breaks
// unless a caller writes them (named tables end each item with CR LF).
class TfrxWriter {
 public:
  // With `owns` the stream is freed with the writer.
  TfrxWriter(std::ostream* stream, bool owns);
  virtual ~TfrxWriter();
  TfrxWriter(const TfrxWriter&) = delete;
  TfrxWriter& operator=(const TfrxWriter&) = delete;

  // The bytes unchanged, or (utf8) made valid UTF-8: the program's narrow
  // strings are UTF-8 already, so only broken sequences change (to U+FFFD).
  void Write(std::string_view s, bool utf8 = false);
  void Write(std::initializer_list<std::string_view> parts);
  // printf-style formatting; for integers and strings only (use FloatText
  // for real numbers).
  void WriteFmt(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // "<name count="N">", every item followed by CR LF, "</name>".
  void WriteTable(std::string_view name, const TfrxStrList& items);
  void WriteTable(std::string_view name, const std::vector<std::string>& items);

  std::ostream& Stream() { return *stream_; }
  // Raises EFileError when a write to the stream failed.
  void Check();

 protected:
  void ReleaseStream();

 private:
  std::ostream* stream_;
  bool owns_;
};

// A writer that creates (or truncates) a named file and owns it. Raises
// EFileError when the file cannot be created.
class TfrxFileWriter : public TfrxWriter {
 public:
  explicit TfrxFileWriter(const std::string& path);
  ~TfrxFileWriter() override;
  // Flushes and closes; raises EFileError when the file could not be
  // written completely. The destructor closes without raising.
  void Close();
  const std::string& Path() const { return path_; }

 private:
  std::ofstream* file_;
  std::string path_;
};

// "&" -> "&amp;", '"' -> "&quot;", "<" -> "&lt;", ">" -> "&gt;"; nothing else.
std::string XmlEscape(std::string_view s);
void AppendXmlEscaped(std::string& out, std::string_view s);

// A platform colour (red in the low byte) as 0xRRGGBB; the high byte (no
// colour, system colours) is dropped.
std::uint32_t ColorToRRGGBB(TColor c);
// "FF" and six upper-case hexadecimal digits RRGGBB.
std::string ColorToArgbText(TColor c);
// Six upper-case hexadecimal digits RRGGBB.
std::string ColorToHexText(TColor c);

// Fixed notation with two decimals and a point, whatever the locale.
std::string FloatText(double v);

}  // namespace lapora
