// The INI files module: TIniFile writes every change to its file at once,
// TMemIniFile keeps changes in memory until UpdateFile. Sections and keys
// keep their order and are matched without regard to case; a missing file
// reads as empty.
#include <filesystem>

#include "base/conversions.h"
#include "base/strings.h"
#include "script/lib_classes.h"
#include "script/lib_library.h"

namespace lapora {

namespace {

// Holds one INI file in memory as an ordered vector of sections, each keeping its key/value pairs
// in order. TIniFile and TMemIniFile objects are both this class and differ only in
// write_through_, which decides whether each change is saved at once.
class TfsIniFileObj : public TfsLibObject {
 public:
  // Loads the file only when std::filesystem::exists reports it. A missing file, or an error from
  // exists (caught in ec, not thrown), leaves sections empty. Nothing is written here, so opening
  // a new name does not create the file until the first save.
  TfsIniFileObj(std::string class_name, std::string file, bool write_through)
      : TfsLibObject(std::move(class_name)), file_name(std::move(file)), write_through_(write_through) {
    std::error_code ec;
    if (std::filesystem::exists(file_name, ec)) Parse(fsReadFile(file_name));
  }

  // One [name] block. Values keep their file or insertion order, and may hold the same key twice
  // when the file did; lookups then see the first of them.
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
  };

  // Linear scan that returns the first section whose name fsCompareTextLocale ranks equal. The
  // pointer points into sections and is valid only until sections is next grown or erased.
  Section* FindSection(std::string_view name) {
    for (auto& s : sections)
      if (fsCompareTextLocale(s.name, name) == 0) return &s;
    return nullptr;
  }
  // Returns the stored text in place, or nullptr when the section or key is missing. This lets the
  // typed readers tell a missing key from an empty value.
  const std::string* Find(std::string_view section, std::string_view key) {
    Section* s = FindSection(section);
    if (!s) return nullptr;
    for (auto& kv : s->values)
      if (fsCompareTextLocale(kv.first, key) == 0) return &kv.second;
    return nullptr;
  }
  std::string Read(std::string_view section, std::string_view key, const std::string& def) {
    const std::string* v = Find(section, key);
    // A missing key yields def, but a key present with an empty value yields "" rather than def.
    return v ? *v : def;
  }
  void Write(std::string_view section, std::string_view key, const std::string& value) {
    // Empty names are refused before anything changes, so no nameless entry is ever added or
    // saved.
    if (section.empty() || key.empty()) throw Exception("INI section and key names must not be empty");
    Section* s = FindSection(section);
    // A new section goes at the end, and a new key goes at the end of its section. An existing key
    // (its first match) keeps its place and only its value changes. Example: writing Main/Width=5
    // to an empty object gives one section Main holding Width=5.
    if (!s) {
      sections.push_back({std::string(section), {}});
      s = &sections.back();
    }
    bool done = false;
    for (auto& kv : s->values)
      if (fsCompareTextLocale(kv.first, key) == 0) {
        kv.second = value;
        done = true;
        break;
      }
    if (!done) s->values.emplace_back(std::string(key), value);
    // For TIniFile this rewrites the whole file after every Write, and after each EraseSection or
    // DeleteKey that removed something.
    Changed();
  }
  // Removes only the first matching section, and calls Changed only when one was removed, so
  // erasing an unknown section leaves the file untouched.
  void EraseSection(std::string_view section) {
    for (auto it = sections.begin(); it != sections.end(); ++it)
      if (fsCompareTextLocale(it->name, section) == 0) {
        sections.erase(it);
        Changed();
        return;
      }
  }
  // Removes only the first matching key, and saves only when something was removed. An unknown
  // section or key is a no-op.
  void DeleteKey(std::string_view section, std::string_view key) {
    Section* s = FindSection(section);
    if (!s) return;
    for (auto it = s->values.begin(); it != s->values.end(); ++it)
      if (fsCompareTextLocale(it->first, key) == 0) {
        s->values.erase(it);
        Changed();
        return;
      }
  }
  // Rebuilds the whole text from memory and replaces the file with it, so comment lines and
  // unparsed layout of the read file are not kept. The output is "[name]", then "key=value" lines,
  // with CRLF line ends and a blank line after each section. With no sections the file is written
  // empty.
  void UpdateFile() {
    std::string out;
    for (const auto& s : sections) {
      out += "[" + s.name + "]\r\n";
      for (const auto& kv : s.values) out += kv.first + "=" + kv.second + "\r\n";
      out += "\r\n";
    }
    fsWriteFile(file_name, out);
  }

  std::string file_name;
  std::vector<Section> sections;

 private:
  // Runs after each change. For TMemIniFile (write_through_ false) the file changes only on an
  // explicit UpdateFile.
  void Changed() {
    if (write_through_) UpdateFile();
  }
  void Parse(std::string_view text) {
    // A UTF-8 byte order mark is skipped so that it does not become part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Section* cur = nullptr;
    std::size_t i = 0;
    while (i < text.size()) {
      // Splits at either CR or LF, so a CRLF pair yields an empty line in between, which the
      // empty-line test drops.
      std::size_t j = text.find_first_of("\r\n", i);
      if (j == std::string_view::npos) j = text.size();
      const std::string_view line = TrimView(text.substr(i, j - i));
      i = j + 1;
      // Lines are trimmed first, so an indented ';' line is still a comment.
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        // The name runs to the first ']', or to line end when there is none, and is trimmed: "[
        // Main ]x" and "[Main" both name Main. A repeated header reopens the earlier section, so
        // its keys are appended there.
        const std::size_t close = line.find(']');
        const std::string name(
            TrimView(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
        cur = FindSection(name);
        if (!cur) {
          sections.push_back({name, {}});
          cur = &sections.back();
        }
        continue;
      }
      // Key lines before the first header are dropped.
      if (!cur) continue;
      // Splits at the first '=' only, so "a=b=c" stores key a with value "b=c". A line without '='
      // is stored whole as a key with an empty value.
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) {
        cur->values.emplace_back(std::string(line), std::string());
      } else {
        cur->values.emplace_back(std::string(TrimView(line.substr(0, eq))),
                                 std::string(TrimView(line.substr(eq + 1))));
      }
    }
  }
  bool write_through_;
};

// Looks up the call's instance as an ini object. fslib::Self throws a script Exception when the
// instance is nil, freed or of another class.
TfsIniFileObj& Ini(TfsMethodCall& m) {
  return fslib::Self<TfsIniFileObj>(m);
}

// The member name serves only the error message thrown when v is not a live string list.
TfsStringsObj& StringsArg(const Variant& v, std::string_view member) {
  return fslib::Cast<TfsStringsObj>(v.ToObject(), member);
}

}  // namespace

// All readers and writers live on TCustomIniFile. The two subclasses add only constructors that
// switch write-through on or off. Typed values are stored as text and parsed back on each read.
void fsAddIniModule(TfsScript& s) {
  TfsClassVariable* c = s.AddClass("TCustomIniFile", "TObject");
  c->AddMethod("function ReadString(const Section, Ident, Default: String): String", [](TfsMethodCall& m) {
    return Variant(Ini(m).Read(m[0].ToString(), m[1].ToString(), m[2].ToString()));
  });
  c->AddMethod("procedure WriteString(const Section, Ident, Value: String)", [](TfsMethodCall& m) {
    Ini(m).Write(m[0].ToString(), m[1].ToString(), m[2].ToString());
    return Variant();
  });
  // The text must parse as an Int64 and fit in 32 bits. Otherwise the Default is returned, never
  // an error: for example "abc" or "3000000000".
  c->AddMethod("function ReadInteger(const Section, Ident: String; Default: Longint): Longint",
               [](TfsMethodCall& m) {
                 std::int64_t v;
                 const std::string* t = Ini(m).Find(m[0].ToString(), m[1].ToString());
                 if (t && TryStrToInt64(*t, v) && v >= INT32_MIN && v <= INT32_MAX)
                   return Variant(static_cast<int>(v));
                 return Variant(m[2].ToInt());
               });
  c->AddMethod("procedure WriteInteger(const Section, Ident: String; Value: Longint)", [](TfsMethodCall& m) {
    Ini(m).Write(m[0].ToString(), m[1].ToString(), IntToStr(m[2].ToInt64()));
    return Variant();
  });
  // Only numeric text is accepted: "0" reads as false and any other integer as true. Text such as
  // "True" falls back to Default. WriteBool stores "1" or "0", so its values read back.
  c->AddMethod("function ReadBool(const Section, Ident: String; Default: Boolean): Boolean",
               [](TfsMethodCall& m) {
                 std::int64_t v;
                 const std::string* t = Ini(m).Find(m[0].ToString(), m[1].ToString());
                 if (t && TryStrToInt64(*t, v)) return Variant(v != 0);
                 return Variant(m[2].ToBool());
               });
  c->AddMethod("procedure WriteBool(const Section, Ident: String; Value: Boolean)", [](TfsMethodCall& m) {
    Ini(m).Write(m[0].ToString(), m[1].ToString(), m[2].ToBool() ? "1" : "0");
    return Variant();
  });
  // Unparsable text returns Default rather than raising, as in ReadDate and ReadDateTime below.
  c->AddMethod("function ReadFloat(const Section, Name: String; Default: Double): Double",
               [](TfsMethodCall& m) {
                 double v;
                 const std::string* t = Ini(m).Find(m[0].ToString(), m[1].ToString());
                 if (t && TryStrToFloat(*t, v)) return Variant(v);
                 return Variant(m[2].ToDouble());
               });
  c->AddMethod("procedure WriteFloat(const Section, Name: String; Value: Double)", [](TfsMethodCall& m) {
    Ini(m).Write(m[0].ToString(), m[1].ToString(), FloatToStr(m[2].ToDouble()));
    return Variant();
  });
  c->AddMethod("function ReadDate(const Section, Name: String; Default: TDateTime): TDateTime",
               [](TfsMethodCall& m) {
                 double v;
                 const std::string* t = Ini(m).Find(m[0].ToString(), m[1].ToString());
                 if (t && TryStrToDate(*t, v)) return Variant::FromDate(v);
                 return Variant::FromDate(m[2].ToDouble());
               });
  c->AddMethod("procedure WriteDate(const Section, Name: String; Value: TDateTime)", [](TfsMethodCall& m) {
    Ini(m).Write(m[0].ToString(), m[1].ToString(), DateToStr(m[2].ToDouble()));
    return Variant();
  });
  c->AddMethod("function ReadDateTime(const Section, Name: String; Default: TDateTime): TDateTime",
               [](TfsMethodCall& m) {
                 double v;
                 const std::string* t = Ini(m).Find(m[0].ToString(), m[1].ToString());
                 if (t && TryStrToDateTime(*t, v)) return Variant::FromDate(v);
                 return Variant::FromDate(m[2].ToDouble());
               });
  c->AddMethod("procedure WriteDateTime(const Section, Name: String; Value: TDateTime)",
               [](TfsMethodCall& m) {
                 Ini(m).Write(m[0].ToString(), m[1].ToString(), DateTimeToStr(m[2].ToDouble()));
                 return Variant();
               });
  // The target list is cleared first, so an unknown section leaves it empty. Only key names are
  // added, in stored order.
  c->AddMethod("procedure ReadSection(const Section: String; Strings: TStrings)", [](TfsMethodCall& m) {
    TfsStringsObj& out = StringsArg(m[1], m.name);
    out.items.clear();
    if (auto* sec = Ini(m).FindSection(m[0].ToString()))
      for (const auto& kv : sec->values) out.Add(kv.first);
    return Variant();
  });
  c->AddMethod("procedure ReadSections(Strings: TStrings)", [](TfsMethodCall& m) {
    TfsStringsObj& out = StringsArg(m[0], m.name);
    out.items.clear();
    for (const auto& sec : Ini(m).sections) out.Add(sec.name);
    return Variant();
  });
  // Adds one "key=value" line per key in stored order; a key read without '=' gives "key=".
  c->AddMethod("procedure ReadSectionValues(const Section: String; Strings: TStrings)", [](TfsMethodCall& m) {
    TfsStringsObj& out = StringsArg(m[1], m.name);
    out.items.clear();
    if (auto* sec = Ini(m).FindSection(m[0].ToString()))
      for (const auto& kv : sec->values) out.Add(kv.first + "=" + kv.second);
    return Variant();
  });
  c->AddMethod("procedure EraseSection(const Section: String)", [](TfsMethodCall& m) {
    Ini(m).EraseSection(m[0].ToString());
    return Variant();
  });
  c->AddMethod("procedure DeleteKey(const Section, Ident: String)", [](TfsMethodCall& m) {
    Ini(m).DeleteKey(m[0].ToString(), m[1].ToString());
    return Variant();
  });
  // Uses the same name matching as every lookup, so it agrees with ReadString on which section is
  // meant.
  c->AddMethod("function SectionExists(const Section: String): Boolean",
               [](TfsMethodCall& m) { return Variant(Ini(m).FindSection(m[0].ToString()) != nullptr); });
  c->AddMethod("function ValueExists(const Section, Ident: String): Boolean", [](TfsMethodCall& m) {
    return Variant(Ini(m).Find(m[0].ToString(), m[1].ToString()) != nullptr);
  });
  c->AddMethod("procedure UpdateFile", [](TfsMethodCall& m) {
    Ini(m).UpdateFile();
    return Variant();
  });
  // Read-only: only a getter is registered. It reads the name given to Create.
  c->AddProperty("FileName", "String", [](void* o, TfsClassVariable*, const std::string& n) {
    return Variant(fslib::Cast<TfsIniFileObj>(o, n).file_name);
  });

  // Create registers the object with the library registry through fslib::Make and hands the script
  // a reference. TIniFile passes true, so every change is saved at once.
  c = s.AddClass("TIniFile", "TCustomIniFile");
  c->AddConstructor("constructor Create(const FileName: String)", [](TfsMethodCall& m) {
    return fslib::Ref(fslib::Make<TfsIniFileObj>("TIniFile", m[0].ToString(), true));
  });
  c = s.AddClass("TMemIniFile", "TCustomIniFile");
  // Passes false, so changes stay in memory until the script calls UpdateFile.
  c->AddConstructor("constructor Create(const FileName: String)", [](TfsMethodCall& m) {
    return fslib::Ref(fslib::Make<TfsIniFileObj>("TMemIniFile", m[0].ToString(), false));
  });
}

}  // namespace lapora
