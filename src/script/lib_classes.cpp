// The general classes module: TObject, TPersistent, collections, lists,
// string lists, streams, components and the interpreter's XML classes, each
// member forwarding to a real host object.
#include "script/lib_classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/strings.h"
#include "script/lib_library.h"
#include "script/xml_document.h"

namespace lapora {

namespace {

// Largest memory stream or single read a script may ask for.
constexpr std::int64_t kMaxStream = std::int64_t{256} << 20;

// Raises the list error with the offending index; for example, index 5 gives "List index out of
// bounds (5)".
[[noreturn]] void ListIndexError(std::int64_t i) {
  throw EListError("List index out of bounds (" + std::to_string(i) + ")");
}

// Must be called right after the failing open, before anything else can change errno.
std::string ErrnoText() {
  return std::strerror(errno);
}

}  // namespace

// Upper-cases both texts and compares their bytes, so "abc" against "ABD" gives -1; the result is
// normalized to -1, 0 or 1.
int fsCompareTextLocale(std::string_view a, std::string_view b) {
  const std::string x = AnsiUpperCase(a), y = AnsiUpperCase(b);
  const int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string fsReadFile(const std::string& file_name) {
  // Binary mode keeps CR LF and every other byte as it is.
  std::ifstream in(file_name, std::ios::binary);
  if (!in) throw EFileError("Cannot open file \"" + file_name + "\". " + ErrnoText());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void fsWriteFile(const std::string& file_name, std::string_view data) {
  // trunc empties an existing file, and the second check catches a write that failed after the
  // open succeeded.
  std::ofstream out(file_name, std::ios::binary | std::ios::trunc);
  if (!out) throw EFileError("Cannot create file \"" + file_name + "\". " + ErrnoText());
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw EFileError("Cannot write file \"" + file_name + "\"");
}

// ---------------------------------------------------------------- streams

std::string TfsStreamObj::ReadRest() {
  // Reads from the current position to the end. If Read delivers less, the string shrinks to what
  // arrived; at or past the end it is empty.
  const std::int64_t n = Size() - Position();
  std::string s;
  if (n <= 0) return s;
  s.resize(static_cast<std::size_t>(n));
  s.resize(static_cast<std::size_t>(Read(s.data(), n)));
  return s;
}

std::int64_t TfsMemoryStreamObj::Read(char* buf, std::int64_t n) {
  // avail is negative when a Seek moved past the end, and then nothing is read.
  const std::int64_t avail = static_cast<std::int64_t>(data.size()) - pos;
  if (n <= 0 || avail <= 0) return 0;
  n = std::min(n, avail);
  std::memcpy(buf, data.data() + pos, static_cast<std::size_t>(n));
  pos += n;
  return n;
}

std::int64_t TfsMemoryStreamObj::Write(const char* buf, std::int64_t n) {
  if (n <= 0) return 0;
  // The total may not exceed kMaxStream. Writing past the end grows the buffer, and resize fills
  // the gap with zero bytes: at pos 10 on 4 bytes, writing 2 leaves 12 bytes with bytes 4 to 9
  // zero.
  if (pos + n > kMaxStream) throw EStreamError("Out of memory while expanding memory stream");
  if (pos + n > static_cast<std::int64_t>(data.size())) data.resize(static_cast<std::size_t>(pos + n));
  std::memcpy(data.data() + pos, buf, static_cast<std::size_t>(n));
  pos += n;
  return n;
}

std::int64_t TfsMemoryStreamObj::Seek(std::int64_t offset, int origin) {
  // Origin 0 counts from the start, 1 from the current position and any other value from the end.
  // A position past the end is allowed; a negative one raises.
  const std::int64_t base = origin == 0 ? 0 : (origin == 1 ? pos : static_cast<std::int64_t>(data.size()));
  const std::int64_t p = base + offset;
  if (p < 0) throw EStreamError("Invalid stream position " + std::to_string(p));
  pos = p;
  return pos;
}

TfsFileStreamObj::TfsFileStreamObj(const std::string& file_name, int mode) : TfsStreamObj("TFileStream") {
  const char* how;
  // A mode whose low 16 bits are all set (fmCreate, 65535) creates or truncates the file for
  // reading and writing. Otherwise the low two bits pick read-only, write-only or read-write on an
  // existing file; the share bits above them do not change how the file is opened.
  if ((mode & 0xFFFF) == 0xFFFF) {  // fmCreate
    how = "w+b";
    can_read_ = can_write_ = true;
  } else {
    switch (mode & 3) {
      case 0:
        how = "rb";
        can_read_ = true;
        break;
      case 1:
        how = "r+b";
        can_write_ = true;
        break;
      default:
        how = "r+b";
        can_read_ = can_write_ = true;
    }
  }
  f_ = std::fopen(file_name.c_str(), how);
  if (!f_)
    throw EFileError(
        std::string((mode & 0xFFFF) == 0xFFFF ? "Cannot create file \"" : "Cannot open file \"") + file_name +
        "\". " + ErrnoText());
}

TfsFileStreamObj::~TfsFileStreamObj() {
  if (f_) std::fclose(f_);
}

std::int64_t TfsFileStreamObj::Read(char* buf, std::int64_t n) {
  // Reads and writes are checked against the mode, because "r+b" alone would allow both. fread
  // returns a short count at the end of the file.
  if (!can_read_) throw EReadError("Stream read error");
  if (n <= 0) return 0;
  return static_cast<std::int64_t>(std::fread(buf, 1, static_cast<std::size_t>(n), f_));
}

std::int64_t TfsFileStreamObj::Write(const char* buf, std::int64_t n) {
  if (!can_write_) throw EStreamError("Stream write error");
  if (n <= 0) return 0;
  return static_cast<std::int64_t>(std::fwrite(buf, 1, static_cast<std::size_t>(n), f_));
}

std::int64_t TfsFileStreamObj::Seek(std::int64_t offset, int origin) {
  const int whence = origin == 0 ? SEEK_SET : (origin == 1 ? SEEK_CUR : SEEK_END);
  // Seeking 0 from the current position is a position query, so the move is skipped.
  if (offset == 0 && origin == 1) return static_cast<std::int64_t>(std::ftell(f_));
  const long before = std::ftell(f_);
  // A failed move puts the file back where it was before raising.
  if (std::fseek(f_, static_cast<long>(offset), whence) != 0 || std::ftell(f_) < 0) {
    std::fseek(f_, before, SEEK_SET);
    throw EStreamError("Invalid stream position");
  }
  return static_cast<std::int64_t>(std::ftell(f_));
}

std::int64_t TfsFileStreamObj::Size() {
  // Size is found by moving to the end and back, so the position is the same afterwards.
  const long at = std::ftell(f_);
  std::fseek(f_, 0, SEEK_END);
  const long end = std::ftell(f_);
  std::fseek(f_, at, SEEK_SET);
  return end;
}

// ---------------------------------------------------------------- components

TfsComponentObj::TfsComponentObj(void* owner_ref, std::string class_name)
    : TfsLibObject(std::move(class_name)), owner(owner_ref) {
  // A component joins its owner's children only when the owner resolves to a live component.
  // OwnerObj looks the stored reference up in the object registry on each call.
  if (auto* o = OwnerObj()) o->children.push_back(this);
}

TfsComponentObj::~TfsComponentObj() {
  // Children are destroyed from the last added to the first, and each is popped before it is
  // destroyed.
  while (!children.empty()) {
    void* c = children.back();
    children.pop_back();
    fslib::Destroy(c);
  }
  // Unlinks itself from a live owner, so the owner's list no longer holds it.
  if (auto* o = OwnerObj()) {
    auto& v = o->children;
    v.erase(std::remove(v.begin(), v.end(), static_cast<void*>(this)), v.end());
  }
}

TfsComponentObj* TfsComponentObj::OwnerObj() const {
  return dynamic_cast<TfsComponentObj*>(fslib::Find(owner));
}

// ---------------------------------------------------------------- string lists

void TfsStringsObj::CheckIndex(std::int64_t i) const {
  // Valid indices run from 0 to Count()-1.
  if (i < 0 || i >= Count()) ListIndexError(i);
}

int TfsStringsObj::Add(const std::string& s, void* obj) {
  // Unsorted lists append and allow duplicates. Sorted lists insert at the position Find reports;
  // a duplicate is answered with the existing index under dupIgnore, raises under dupError and is
  // inserted under dupAccept.
  if (!sorted) {
    items.push_back({s, obj});
    return Count() - 1;
  }
  int at;
  if (Find(s, at)) {
    if (duplicates == dupIgnore) return at;
    if (duplicates == dupError) throw EListError("String list does not allow duplicates");
  }
  items.insert(items.begin() + at, Item{s, obj});
  return at;
}

void TfsStringsObj::Insert(std::int64_t i, const std::string& s, void* obj) {
  // Sorted lists refuse Insert so their order holds. The index may equal Count(), which appends.
  if (sorted) throw EListError("Operation not allowed on sorted list");
  if (i < 0 || i > Count()) ListIndexError(i);
  items.insert(items.begin() + i, Item{s, obj});
}

void TfsStringsObj::Delete(std::int64_t i) {
  CheckIndex(i);
  items.erase(items.begin() + i);
}

int TfsStringsObj::IndexOf(const std::string& s) const {
  // Sorted lists use the binary search; other lists scan with the same case-insensitive compare.
  if (sorted) {
    int at;
    return Find(s, at) ? at : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (fsCompareTextLocale(items[static_cast<std::size_t>(i)].s, s) == 0) return i;
  return -1;
}

int TfsStringsObj::IndexOfName(std::string_view name) const {
  // Matches the part before the first '=' ignoring case, so lines without '=' never match.
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items[static_cast<std::size_t>(i)].s;
    const std::size_t eq = s.find('=');
    if (eq != std::string::npos && fsCompareTextLocale(std::string_view(s).substr(0, eq), name) == 0)
      return i;
  }
  return -1;
}

bool TfsStringsObj::Find(const std::string& s, int& index) const {
  // For an unsorted list, index is the match or Count(), the append position.
  if (!sorted) {
    index = IndexOf(s);
    if (index >= 0) return true;
    index = Count();
    return false;
  }
  // Binary search in fsCompareTextLocale order. Under dupAccept a match keeps searching left, so
  // index ends at the first equal line, where a new duplicate goes; otherwise the search stops at
  // the first match found. Example: with A, B, B, C, "b" gives index 1 either way, and "BB" gives
  // false with index 3.
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = fsCompareTextLocale(items[static_cast<std::size_t>(mid)].s, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (duplicates != dupAccept) lo = mid;
      }
    }
    if (found && duplicates != dupAccept) break;
  }
  index = lo;
  return found;
}

void TfsStringsObj::Sort() {
  // Keys are upper-cased once up front, and stable_sort keeps lines that differ only in case in
  // their old order. Byte order of the upper-cased keys is the order fsCompareTextLocale uses, so
  // Find can search the result.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(AnsiUpperCase(items[i].s), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Item> out;
  out.reserve(items.size());
  for (const auto& k : keys) out.push_back(std::move(items[k.second]));
  items = std::move(out);
}

void TfsStringsObj::SetSorted(bool v) {
  // Turning sorting on sorts the lines once; turning it off keeps their current order.
  if (v && !sorted) Sort();
  sorted = v;
}

std::string TfsStringsObj::Text() const {
  // Every line, the last one included, ends with CR LF, and an empty list gives an empty text.
  std::string out;
  for (const Item& it : items) {
    out += it.s;
    out += "\r\n";
  }
  return out;
}

void TfsStringsObj::SetText(std::string_view text) {
  // CR, LF and CR LF each end a line, and a final break adds no empty line; "a\r\n\r\nb" gives a,
  // an empty line and b. Lines go through Add, so a sorted list sorts them and applies its
  // duplicates rule.
  items.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find_first_of("\r\n", i);
    if (j == std::string_view::npos) j = text.size();
    Add(std::string(text.substr(i, j - i)));
    if (j < text.size() && text[j] == '\r') ++j;
    if (j < text.size() && text[j] == '\n') ++j;
    i = j;
  }
}

std::string TfsStringsObj::CommaText() const {
  std::string out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) out += ',';
    const std::string& s = items[k].s;
    // A string is quoted when it is empty or holds a blank or control byte, a comma or a double
    // quote, and quotes inside are doubled. Example: the lines a b and x"y give "a b","x""y".
    bool quote = s.empty();
    for (const char ch : s)
      if (static_cast<unsigned char>(ch) <= ' ' || ch == ',' || ch == '"') quote = true;
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (const char ch : s) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  return out;
}

void TfsStringsObj::SetCommaText(std::string_view text) {
  items.clear();
  std::size_t i = 0;
  const std::size_t n = text.size();
  // An unquoted item ends at a comma or at any byte up to space, so "a b,c" gives three lines: a,
  // b and c. A quoted item ends at a single quote, with "" standing for one quote. Blanks around
  // commas are skipped, an empty slot between commas gives an empty line, and a trailing comma
  // adds one more.
  auto blank = [&](std::size_t k) { return k < n && static_cast<unsigned char>(text[k]) <= ' '; };
  while (blank(i)) ++i;
  while (i < n) {
    std::string s;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            s += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        s += text[i++];
      }
    } else {
      while (i < n && text[i] != ',' && !blank(i)) s += text[i++];
    }
    Add(s);
    while (blank(i)) ++i;
    if (i < n && text[i] == ',') {
      ++i;
      while (blank(i)) ++i;
      if (i >= n) Add(std::string());
    }
  }
}

std::string TfsStringsObj::Name(std::int64_t i) const {
  // Empty when the line has no '='.
  CheckIndex(i);
  const std::string& s = items[static_cast<std::size_t>(i)].s;
  const std::size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TfsStringsObj::Value(std::string_view name) const {
  const int i = IndexOfName(name);
  // An unknown name reads as empty, the same as a name with an empty value.
  if (i < 0) return std::string();
  const std::string& s = items[static_cast<std::size_t>(i)].s;
  return s.substr(s.find('=') + 1);
}

void TfsStringsObj::SetValue(std::string_view name, const std::string& value) {
  const int i = IndexOfName(name);
  // Assigning an empty value deletes the line. Any other value replaces the line or adds
  // "name=value".
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  const std::string line = std::string(name) + "=" + value;
  if (i >= 0)
    items[static_cast<std::size_t>(i)].s = line;
  else
    Add(line);
}

void TfsStringsObj::Assign(const TfsStringsObj& other) {
  // Copies the lines together with their object pointers, and a sorted target re-sorts them.
  if (&other == this) return;
  items = other.items;
  if (sorted) Sort();
}

void TfsStringsObj::LoadFromFile(const std::string& file_name) {
  std::string data = fsReadFile(file_name);
  // When the data starts with this three-byte prefix, the prefix is dropped before the lines are
  // split.
  if (data.rfind("\xEF\xBB\xBF", 0) == 0) data.erase(0, 3);
  SetText(data);
}

void TfsStringsObj::SaveToFile(const std::string& file_name) const {
  fsWriteFile(file_name, Text());
}

namespace {

// ---------------------------------------------------------------- other host objects

class TfsCollectionObj;

class TfsCollectionItemObj : public TfsLibObject {
 public:
  // The item keeps a plain pointer to its collection, which its destructor uses.
  explicit TfsCollectionItemObj(TfsCollectionObj* c) : TfsLibObject("TCollectionItem"), collection(c) {}
  ~TfsCollectionItemObj() override;
  TfsCollectionObj* collection;
};

class TfsCollectionObj : public TfsLibObject {
 public:
  TfsCollectionObj() : TfsLibObject("TCollection") {}
  ~TfsCollectionObj() override { Clear(); }
  // The loop ends because each destroyed item erases itself from items; working from the back
  // keeps each erase short.
  void Clear() {
    while (!items.empty()) fslib::Destroy(items.back());  // the item removes itself
  }
  std::vector<void*> items;
};

TfsCollectionItemObj::~TfsCollectionItemObj() {
  auto& v = collection->items;
  v.erase(std::remove(v.begin(), v.end(), static_cast<void*>(this)), v.end());
}

class TfsXMLDocumentObj : public TfsLibObject {
 public:
  TfsXMLDocumentObj();
  ~TfsXMLDocumentObj() override;
  TfsXMLDocument doc;
};

// ---------------------------------------------------------------- XML items

void ForgetTree(TfsXMLItem* item) {
  // Removes the item and all its descendants from the object registry, so later checks find script
  // references to them dead.
  fslib::Forget(item);
  for (int i = 0; i < item->Count(); ++i) ForgetTree(item->Item(i));
}

// Destroy callback for items made by TfsXMLItem.Create: it unregisters the whole tree, then
// deletes the item.
void DestroyStandaloneItem(void* p) {
  auto* item = static_cast<TfsXMLItem*>(p);
  ForgetTree(item);
  delete item;
}

TfsXMLDocumentObj::TfsXMLDocumentObj() : TfsLibObject("TfsXMLDocument") {}
TfsXMLDocumentObj::~TfsXMLDocumentObj() {
  // A document's items are only borrowed by the registry, so they are unregistered before the
  // document goes away.
  ForgetTree(doc.Root());
}

// A reference to an item of a tree, registered so that later calls can check it.
Variant XmlRef(TfsXMLItem* item) {
  // A null item reads as 0 for the script. An item not yet registered is registered as borrowed
  // under the class TfsXMLItem, so that later calls can check it.
  if (!item) return Variant(0);
  if (!fslib::IsAlive(item)) fslib::Borrow(item, "TfsXMLItem");
  return Variant::FromObject(item);
}

TfsXMLItem& XmlItem(void* p, std::string_view member) {
  // Accepts only registered references of class TfsXMLItem.
  if (p && fslib::ClassOf(p) == "TfsXMLItem") return *static_cast<TfsXMLItem*>(p);
  fslib::Cast<TfsXMLDocumentObj>(p, member);  // raises the right message
  throw Exception("Invalid object reference in '" + std::string(member) + "'");
}

bool IsInSubtree(const TfsXMLItem* node, const TfsXMLItem* root) {
  // Walks from node up through its parents; the answer is true also when node is root itself.
  for (const TfsXMLItem* p = node; p; p = p->Parent())
    if (p == root) return true;
  return false;
}

int IndexInParent(const TfsXMLItem& item) {
  // Finds the item's position among its parent's children; callers pass only items that have a
  // parent.
  const TfsXMLItem* parent = item.Parent();
  for (int i = 0; i < parent->Count(); ++i)
    if (parent->Item(i) == &item) return i;
  return -1;
}

// Takes an item out of wherever it is, for adding it elsewhere.
std::unique_ptr<TfsXMLItem> TakeItem(TfsXMLItem& target, void* p, std::string_view member) {
  // Adding an item into its own subtree would make a cycle, so a target inside the item, or the
  // item itself, is refused.
  TfsXMLItem& item = XmlItem(p, member);
  if (IsInSubtree(&target, &item)) throw Exception("Cannot add an XML item to its own subtree");
  // An item with a parent is detached from it, and the returned pointer owns it.
  if (item.Parent()) return item.Parent()->Detach(IndexInParent(item));
  // A parentless item can move only when the registry owns it, as it does items made by
  // TfsXMLItem.Create.
  if (!fslib::Owns(p)) throw Exception("Cannot move the root item of a document");
  fslib::SetDestroy(p, nullptr);  // from now on the tree owns it
  return std::unique_ptr<TfsXMLItem>(&item);
}

// ---------------------------------------------------------------- stream helpers

TfsStreamObj& Stream(const Variant& v, std::string_view member) {
  // Cast checks the object's class and raises with the member's name in the message.
  return fslib::Cast<TfsStreamObj>(v.ToObject(), member);
}

void StreamWriteAll(TfsStreamObj& s, std::string_view data) {
  // A short write raises instead of returning a count.
  if (s.Write(data.data(), static_cast<std::int64_t>(data.size())) != static_cast<std::int64_t>(data.size()))
    throw EStreamError("Stream write error");
}

std::int64_t CopyFrom(TfsStreamObj& dst, TfsStreamObj& src, std::int64_t count) {
  // Count 0 copies the whole source from its start; any other count copies that many bytes from
  // the current position.
  if (count == 0) {
    src.Seek(0, 0);
    count = src.Size();
  }
  if (count < 0) throw EStreamError("Invalid count " + std::to_string(count));
  std::int64_t done = 0;
  char buf[65536];
  // Copies in 64 KiB blocks. A short read raises, so the call either returns count or throws.
  while (done < count) {
    const std::int64_t want = std::min<std::int64_t>(count - done, sizeof buf);
    const std::int64_t got = src.Read(buf, want);
    if (got != want) throw EReadError("Stream read error");
    StreamWriteAll(dst, std::string_view(buf, static_cast<std::size_t>(got)));
    done += got;
  }
  return done;
}

// Adapts a typed getter to the registry's callback form; Cast checks the instance's class and
// raises with the property name.
template <class T>
TfsGetValueEvent Getter(Variant (*f)(T&)) {
  return [f](void* o, TfsClassVariable*, const std::string& name) { return f(fslib::Cast<T>(o, name)); };
}
template <class T>
TfsSetValueEvent Setter(void (*f)(T&, const Variant&)) {
  return [f](void* o, TfsClassVariable*, const std::string& name, const Variant& v) {
    f(fslib::Cast<T>(o, name), v);
  };
}

// Index property handlers are called for writes under a name ending in ".SET", such as ITEMS.SET,
// and for reads under the bare name.
bool IsSet(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".SET") == 0;
}

void* ObjArg(const Variant& v) {
  return v.ToObject();
}

}  // namespace

// ---------------------------------------------------------------- registration

namespace {

// Wraps every member of a string-list class so that a bound list (see
// TfsStringsObj::IsBound) reads its lines before the call and writes them
// back after a call that changed them. Plain lists pay one pointer test.
void SyncBoundLists(TfsClassVariable* c) {
  // A class that was not found is skipped.
  if (!c) return;
  // Only live string lists that are bound get synchronized; for any other instance Sync does
  // nothing.
  auto bound = [](void* instance) -> TfsStringsObj* {
    auto* o = dynamic_cast<TfsStringsObj*>(fslib::Find(instance));
    return o && o->IsBound() ? o : nullptr;
  };
  struct Sync {
    TfsStringsObj* o;
    std::vector<std::string> before;
    // Loads the bound lines before the call and keeps a copy of their texts to compare with
    // afterwards.
    explicit Sync(TfsStringsObj* list) : o(list) {
      if (!o) return;
      o->Load();
      before.reserve(o->items.size());
      for (const auto& it : o->items) before.push_back(it.s);
    }
    void Done() {
      if (!o) return;
      // Stores only when the line count or some line's text changed; changes to objects alone are
      // not compared.
      bool same = before.size() == o->items.size();
      for (std::size_t i = 0; same && i < before.size(); ++i) same = before[i] == o->items[i].s;
      if (!same) o->Store();
    }
  };
  for (const auto& m : c->Members()) {
    if (m->Kind() == TfsItemKind::Method) {
      auto* mh = static_cast<TfsMethodHelper*>(m.get());
      // Constructors and members without a callback are left unwrapped.
      if (!mh->callback || mh->Typ() == fvtConstructor) continue;
      // Wraps the callback present now. Members added after this runs stay unwrapped, so the call
      // must come after the classes are registered.
      mh->callback = [bound, cb = std::move(mh->callback)](TfsMethodCall& call) {
        Sync sync(bound(call.instance));
        Variant r = cb(call);
        sync.Done();
        return r;
      };
    } else if (m->Kind() == TfsItemKind::Property) {
      auto* p = static_cast<TfsPropertyHelper*>(m.get());
      // Getters only load, because a read does not change the lines; setters load, run, and store
      // when the lines changed.
      if (p->getter)
        p->getter = [bound, g = std::move(p->getter)](void* inst, TfsClassVariable* cls,
                                                      const std::string& n) {
          Sync sync(bound(inst));
          return g(inst, cls, n);
        };
      if (p->setter)
        p->setter = [bound, st = std::move(p->setter)](void* inst, TfsClassVariable* cls,
                                                       const std::string& n, const Variant& v) {
          Sync sync(bound(inst));
          st(inst, cls, n, v);
          sync.Done();
        };
    }
  }
}

}  // namespace

void TfsListObj::Check(std::int64_t i) const {
  // Valid indices run from 0 to size-1.
  if (i < 0 || i >= static_cast<std::int64_t>(items.size())) ListIndexError(i);
}

void fsAddClassesModule(TfsScript& s) {
  // fmCreate is the all-ones low word that TfsFileStreamObj tests for, and the soFrom values are
  // the origins Seek accepts.
  s.AddConst("fmCreate", "Integer", Variant(65535));
  s.AddConst("fmOpenRead", "Integer", Variant(0));
  s.AddConst("fmOpenWrite", "Integer", Variant(1));
  s.AddConst("fmOpenReadWrite", "Integer", Variant(2));
  s.AddConst("fmShareExclusive", "Integer", Variant(16));
  s.AddConst("fmShareDenyWrite", "Integer", Variant(32));
  s.AddConst("fmShareDenyNone", "Integer", Variant(64));
  s.AddConst("soFromBeginning", "Integer", Variant(0));
  s.AddConst("soFromCurrent", "Integer", Variant(1));
  s.AddConst("soFromEnd", "Integer", Variant(2));
  // The TDuplicates names are ordinals, checked by the Duplicates setter.
  s.AddEnum("TDuplicates", "dupIgnore, dupAccept, dupError");
  s.AddEnum("TPrinterOrientation", "poPortrait, poLandscape");

  // Every class has its own constructor so that the new object is of the
  // class the script named.
  auto plain = [](const char* cls) {
    // Each call makes a TfsLibObject carrying the given class name.
    return [cls](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsLibObject>(cls)); };
  };

  TfsClassVariable* c = s.AddClass("TObject", "");
  c->AddConstructor("constructor Create", plain("TObject"));
  c->AddMethod("procedure Free", [](TfsMethodCall& m) {
    void* p = m.instance;
    // Objects owned by the registry are destroyed here. An XML item inside a tree is unregistered
    // with its subtree, then detached from its parent and deleted; a parentless item is refused.
    if (fslib::Destroy(p)) return Variant();
    if (p && fslib::ClassOf(p) == "TfsXMLItem") {
      auto* item = static_cast<TfsXMLItem*>(p);
      if (!item->Parent()) throw Exception("Cannot free the root item of a document");
      ForgetTree(item);
      item->Parent()->Detach(IndexInParent(*item));  // deleted here
    }
    return Variant();  // objects owned elsewhere are not the script's to free
  });
  c->AddMethod("function ClassName: String", [](TfsMethodCall& m) {
    // Uses the registry's class name first, then fsObjectClassName for objects the registry does
    // not know; when both are empty the reference is reported as freed or unknown.
    std::string n = fslib::ClassOf(m.instance);
    if (n.empty()) n = fsObjectClassName(m.instance);
    if (n.empty()) throw Exception("Invalid object reference in 'CLASSNAME' (freed or unknown object)");
    return Variant(n);
  });

  c = s.AddClass("TPersistent", "TObject");
  c->AddConstructor("constructor Create", plain("TPersistent"));
  c->AddMethod("procedure Assign(Source: TPersistent)", [](TfsMethodCall& m) {
    // Only string list to string list is supported, and a bound source is loaded first so its
    // current lines are copied. Any other pair raises with both class names, using "nil" for a
    // missing source and TObject for an unnamed one.
    void* src = ObjArg(m[0]);
    auto* dst_strings = dynamic_cast<TfsStringsObj*>(fslib::Find(m.instance));
    auto* src_strings = dynamic_cast<TfsStringsObj*>(fslib::Find(src));
    if (dst_strings && src_strings) {
      if (src_strings->IsBound()) src_strings->Load();
      dst_strings->Assign(*src_strings);
      return Variant();
    }
    const std::string from = src ? fslib::ClassOf(src) : std::string("nil");
    throw EConvertError("Cannot assign a " + (from.empty() ? std::string("TObject") : from) + " to a " +
                        fslib::ClassOf(m.instance));
  });

  s.AddClass("TCollectionItem", "TPersistent");

  c = s.AddClass("TCollection", "TPersistent");
  c->AddConstructor("constructor Create",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsCollectionObj>()); });
  // The item is made knowing its collection and then appended; freeing it later removes it from
  // items.
  c->AddMethod("function Add: TCollectionItem", [](TfsMethodCall& m) {
    auto& col = fslib::Self<TfsCollectionObj>(m);
    void* item = fslib::Make<TfsCollectionItemObj>(&col);
    col.items.push_back(item);
    return fslib::Ref(item);
  });
  c->AddMethod("procedure Clear", [](TfsMethodCall& m) {
    fslib::Self<TfsCollectionObj>(m).Clear();
    return Variant();
  });
  c->AddProperty("Count", "Integer", Getter<TfsCollectionObj>([](TfsCollectionObj& o) {
                   return Variant(static_cast<int>(o.items.size()));
                 }));
  // A read-only default property; an index out of range raises the list error.
  c->AddDefaultProperty("Items", "Integer", "TCollectionItem", [](TfsMethodCall& m) {
    auto& col = fslib::Self<TfsCollectionObj>(m);
    const std::int64_t i = m[0].ToInt64();
    if (i < 0 || i >= static_cast<std::int64_t>(col.items.size())) ListIndexError(i);
    return fslib::Ref(col.items[static_cast<std::size_t>(i)]);
  });

  c = s.AddClass("TList", "TObject");
  c->AddConstructor("constructor Create",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsListObj>()); });
  // TList holds plain object pointers and frees none of them; Add answers the new index.
  c->AddMethod("function Add(Item: TObject): Integer", [](TfsMethodCall& m) {
    auto& l = fslib::Self<TfsListObj>(m);
    l.items.push_back(ObjArg(m[0]));
    return Variant(static_cast<int>(l.items.size()) - 1);
  });
  c->AddMethod("procedure Clear", [](TfsMethodCall& m) {
    fslib::Self<TfsListObj>(m).items.clear();
    return Variant();
  });
  c->AddMethod("procedure Delete(Index: Integer)", [](TfsMethodCall& m) {
    auto& l = fslib::Self<TfsListObj>(m);
    const std::int64_t i = m[0].ToInt64();
    l.Check(i);
    l.items.erase(l.items.begin() + i);
    return Variant();
  });
  c->AddMethod("function IndexOf(Item: TObject): Integer", [](TfsMethodCall& m) {
    auto& l = fslib::Self<TfsListObj>(m);
    const auto it = std::find(l.items.begin(), l.items.end(), ObjArg(m[0]));
    return Variant(it == l.items.end() ? -1 : static_cast<int>(it - l.items.begin()));
  });
  // The index may equal Count, which appends.
  c->AddMethod("procedure Insert(Index: Integer; Item: TObject)", [](TfsMethodCall& m) {
    auto& l = fslib::Self<TfsListObj>(m);
    const std::int64_t i = m[0].ToInt64();
    if (i < 0 || i > static_cast<std::int64_t>(l.items.size())) ListIndexError(i);
    l.items.insert(l.items.begin() + i, ObjArg(m[1]));
    return Variant();
  });
  // Removes the first occurrence and answers its former index, or -1 when the item is absent.
  c->AddMethod("function Remove(Item: TObject): Integer", [](TfsMethodCall& m) {
    auto& l = fslib::Self<TfsListObj>(m);
    const auto it = std::find(l.items.begin(), l.items.end(), ObjArg(m[0]));
    if (it == l.items.end()) return Variant(-1);
    const int i = static_cast<int>(it - l.items.begin());
    l.items.erase(it);
    return Variant(i);
  });
  c->AddProperty("Count", "Integer",
                 Getter<TfsListObj>([](TfsListObj& o) { return Variant(static_cast<int>(o.items.size())); }));
  // Reads and writes go through one handler, and IsSet tells a write from a read.
  c->AddDefaultProperty("Items", "Integer", "TObject", [](TfsMethodCall& m) {
    auto& l = fslib::Self<TfsListObj>(m);
    const std::int64_t i = m[0].ToInt64();
    l.Check(i);
    if (IsSet(m.name)) {
      l.items[static_cast<std::size_t>(i)] = ObjArg(m[1]);
      return Variant();
    }
    return fslib::Ref(l.items[static_cast<std::size_t>(i)]);
  });

  c = s.AddClass("TStrings", "TPersistent");
  // TStrings.Create and TStringList.Create make the same host type but register it under different
  // class names.
  c->AddConstructor("constructor Create",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsStringsObj>("TStrings")); });
  c->AddMethod("function Add(const S: string): Integer",
               [](TfsMethodCall& m) { return Variant(fslib::Self<TfsStringsObj>(m).Add(m[0].ToString())); });
  c->AddMethod("function AddObject(const S: string; AObject: TObject): Integer", [](TfsMethodCall& m) {
    return Variant(fslib::Self<TfsStringsObj>(m).Add(m[0].ToString(), ObjArg(m[1])));
  });
  c->AddMethod("procedure Clear", [](TfsMethodCall& m) {
    fslib::Self<TfsStringsObj>(m).items.clear();
    return Variant();
  });
  c->AddMethod("procedure Delete(Index: Integer)", [](TfsMethodCall& m) {
    fslib::Self<TfsStringsObj>(m).Delete(m[0].ToInt64());
    return Variant();
  });
  c->AddMethod("function IndexOf(const S: string): Integer", [](TfsMethodCall& m) {
    return Variant(fslib::Self<TfsStringsObj>(m).IndexOf(m[0].ToString()));
  });
  c->AddMethod("function IndexOfName(const Name: string): Integer", [](TfsMethodCall& m) {
    return Variant(fslib::Self<TfsStringsObj>(m).IndexOfName(m[0].ToString()));
  });
  // Compares object pointers, not strings.
  c->AddMethod("function IndexOfObject(AObject: TObject): Integer", [](TfsMethodCall& m) {
    auto& l = fslib::Self<TfsStringsObj>(m);
    void* obj = ObjArg(m[0]);
    for (int i = 0; i < l.Count(); ++i)
      if (l.items[static_cast<std::size_t>(i)].obj == obj) return Variant(i);
    return Variant(-1);
  });
  c->AddMethod("procedure Insert(Index: Integer; const S: string)", [](TfsMethodCall& m) {
    fslib::Self<TfsStringsObj>(m).Insert(m[0].ToInt64(), m[1].ToString());
    return Variant();
  });
  c->AddMethod("procedure InsertObject(Index: Integer; const S: string; AObject: TObject)",
               [](TfsMethodCall& m) {
                 fslib::Self<TfsStringsObj>(m).Insert(m[0].ToInt64(), m[1].ToString(), ObjArg(m[2]));
                 return Variant();
               });
  c->AddMethod("procedure LoadFromFile(const FileName: string)", [](TfsMethodCall& m) {
    fslib::Self<TfsStringsObj>(m).LoadFromFile(m[0].ToString());
    return Variant();
  });
  // Reads from the stream's current position to its end.
  c->AddMethod("procedure LoadFromStream(Stream: TStream)", [](TfsMethodCall& m) {
    auto& l = fslib::Self<TfsStringsObj>(m);
    std::string data = Stream(m[0], m.name).ReadRest();
    if (data.rfind("\xEF\xBB\xBF", 0) == 0) data.erase(0, 3);
    l.SetText(data);
    return Variant();
  });
  c->AddMethod("procedure SaveToFile(const FileName: string)", [](TfsMethodCall& m) {
    fslib::Self<TfsStringsObj>(m).SaveToFile(m[0].ToString());
    return Variant();
  });
  // Equal indices return before any check; otherwise both indices must be valid and the list must
  // be unsorted. Example: Move(0, 2) on a, b, c erases a, giving b, c, then inserts at 2, giving
  // b, c, a.
  c->AddMethod("procedure Move(CurIndex, NewIndex: Integer)", [](TfsMethodCall& m) {
    auto& l = fslib::Self<TfsStringsObj>(m);
    const std::int64_t from = m[0].ToInt64(), to = m[1].ToInt64();
    if (from == to) return Variant();
    l.CheckIndex(from);
    l.CheckIndex(to);
    if (l.sorted) throw EListError("Operation not allowed on sorted list");
    TfsStringsObj::Item it = std::move(l.items[static_cast<std::size_t>(from)]);
    l.items.erase(l.items.begin() + from);
    l.items.insert(l.items.begin() + to, std::move(it));
    return Variant();
  });
  c->AddMethod("procedure SaveToStream(Stream: TStream)", [](TfsMethodCall& m) {
    StreamWriteAll(Stream(m[0], m.name), fslib::Self<TfsStringsObj>(m).Text());
    return Variant();
  });
  c->AddProperty(
      "CommaText", "string", Getter<TfsStringsObj>([](TfsStringsObj& o) { return Variant(o.CommaText()); }),
      Setter<TfsStringsObj>([](TfsStringsObj& o, const Variant& v) { o.SetCommaText(v.ToString()); }));
  c->AddProperty("Count", "Integer",
                 Getter<TfsStringsObj>([](TfsStringsObj& o) { return Variant(o.Count()); }));
  c->AddIndexProperty("Names", "Integer", "string", [](TfsMethodCall& m) {
    return Variant(fslib::Self<TfsStringsObj>(m).Name(m[0].ToInt64()));
  });
  c->AddIndexProperty("Objects", "Integer", "TObject", [](TfsMethodCall& m) {
    auto& l = fslib::Self<TfsStringsObj>(m);
    const std::int64_t i = m[0].ToInt64();
    l.CheckIndex(i);
    if (IsSet(m.name)) {
      l.items[static_cast<std::size_t>(i)].obj = ObjArg(m[1]);
      return Variant();
    }
    return fslib::Ref(l.items[static_cast<std::size_t>(i)].obj);
  });
  // Writing an empty value deletes the name's line.
  c->AddIndexProperty("Values", "String", "string", [](TfsMethodCall& m) {
    auto& l = fslib::Self<TfsStringsObj>(m);
    if (IsSet(m.name)) {
      l.SetValue(m[0].ToString(), m[1].ToString());
      return Variant();
    }
    return Variant(l.Value(m[0].ToString()));
  });
  // Writing a line is refused on sorted lists because it could break their order.
  c->AddDefaultProperty("Strings", "Integer", "string", [](TfsMethodCall& m) {
    auto& l = fslib::Self<TfsStringsObj>(m);
    const std::int64_t i = m[0].ToInt64();
    l.CheckIndex(i);
    if (IsSet(m.name)) {
      if (l.sorted) throw EListError("Operation not allowed on sorted list");
      l.items[static_cast<std::size_t>(i)].s = m[1].ToString();
      return Variant();
    }
    return Variant(l.items[static_cast<std::size_t>(i)].s);
  });
  c->AddProperty("Text", "string", Getter<TfsStringsObj>([](TfsStringsObj& o) { return Variant(o.Text()); }),
                 Setter<TfsStringsObj>([](TfsStringsObj& o, const Variant& v) { o.SetText(v.ToString()); }));

  c = s.AddClass("TStringList", "TStrings");
  c->AddConstructor("constructor Create",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsStringsObj>()); });
  // The insertion index goes back through the var parameter even when the string is not found.
  c->AddMethod("function Find(s: String; var Index: Integer): Boolean", [](TfsMethodCall& m) {
    int at;
    const bool found = fslib::Self<TfsStringsObj>(m).Find(m[0].ToString(), at);
    m[1] = Variant(at);
    return Variant(found);
  });
  c->AddMethod("procedure Sort", [](TfsMethodCall& m) {
    fslib::Self<TfsStringsObj>(m).Sort();
    return Variant();
  });
  c->AddProperty("Duplicates", "TDuplicates",
                 Getter<TfsStringsObj>([](TfsStringsObj& o) { return Variant(o.duplicates); }),
                 Setter<TfsStringsObj>([](TfsStringsObj& o, const Variant& v) {
                   // Only values from dupIgnore through dupError are accepted.
                   const int d = v.ToInt();
                   if (d < dupIgnore || d > dupError)
                     throw ERangeError("Invalid TDuplicates value " + std::to_string(d));
                   o.duplicates = d;
                 }));
  c->AddProperty("Sorted", "Boolean",
                 Getter<TfsStringsObj>([](TfsStringsObj& o) { return Variant(o.sorted); }),
                 Setter<TfsStringsObj>([](TfsStringsObj& o, const Variant& v) { o.SetSorted(v.ToBool()); }));

  // Runs after every member of these classes has been added, so each one gets wrapped; TPersistent
  // is included for Assign.
  for (const char* name : {"TPersistent", "TStrings", "TStringList"}) SyncBoundLists(s.FindClass(name));

  c = s.AddClass("TStream", "TObject");
  c->AddMethod("function Read(var Buffer: string; Count: Longint): Longint", [](TfsMethodCall& m) {
    auto& st = fslib::Self<TfsStreamObj>(m);
    // Example: with Size 10, Position 8 and Count 100, 2 bytes are read; a negative count reads
    // none.
    std::int64_t n = m[1].ToInt64();
    // Never more than what is left, so a huge count allocates nothing extra.
    n = std::min(n, std::max<std::int64_t>(st.Size() - st.Position(), 0));
    std::string buf(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), '\0');
    buf.resize(static_cast<std::size_t>(st.Read(buf.data(), n)));
    const int got = static_cast<int>(buf.size());
    m[0] = Variant(std::move(buf));
    return Variant(got);
  });
  c->AddMethod("function Write(Buffer: string; Count: Longint): Longint", [](TfsMethodCall& m) {
    auto& st = fslib::Self<TfsStreamObj>(m);
    const std::string buf = m[0].ToString();
    // Count is clipped to the buffer's length, so a larger count writes only what the string
    // holds.
    const std::int64_t n = std::min<std::int64_t>(m[1].ToInt64(), static_cast<std::int64_t>(buf.size()));
    return Variant(static_cast<int>(st.Write(buf.data(), n)));
  });
  c->AddMethod("function Seek(Offset: Longint; Origin: Word): Longint", [](TfsMethodCall& m) {
    // Only the three soFrom origins are accepted here.
    const int origin = m[1].ToInt();
    if (origin < 0 || origin > 2) throw EStreamError("Invalid seek origin " + std::to_string(origin));
    return Variant(static_cast<long long>(fslib::Self<TfsStreamObj>(m).Seek(m[0].ToInt64(), origin)));
  });
  c->AddMethod("function CopyFrom(Source: TStream; Count: Longint): Longint", [](TfsMethodCall& m) {
    auto& dst = fslib::Self<TfsStreamObj>(m);
    return Variant(static_cast<long long>(CopyFrom(dst, Stream(m[0], m.name), m[1].ToInt64())));
  });
  c->AddProperty("Position", "Longint", Getter<TfsStreamObj>([](TfsStreamObj& o) {
                   return Variant(static_cast<long long>(o.Position()));
                 }),
                 Setter<TfsStreamObj>([](TfsStreamObj& o, const Variant& v) { o.Seek(v.ToInt64(), 0); }));
  c->AddProperty("Size", "Longint", Getter<TfsStreamObj>([](TfsStreamObj& o) {
                   return Variant(static_cast<long long>(o.Size()));
                 }));

  c = s.AddClass("TFileStream", "TStream");
  c->AddConstructor("constructor Create(Filename: String; Mode: Word)", [](TfsMethodCall& m) {
    // The mode word goes to TfsFileStreamObj as given, and that constructor decides how its bits
    // are read.
    return fslib::Ref(fslib::Make<TfsFileStreamObj>(m[0].ToString(), m[1].ToInt()));
  });

  c = s.AddClass("TMemoryStream", "TStream");
  c->AddConstructor("constructor Create",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsMemoryStreamObj>()); });
  c->AddMethod("procedure Clear", [](TfsMethodCall& m) {
    // Clear empties the data and rewinds the position.
    auto& st = fslib::Self<TfsMemoryStreamObj>(m);
    st.data.clear();
    st.pos = 0;
    return Variant();
  });
  c->AddMethod("procedure LoadFromStream(Stream: TStream)", [](TfsMethodCall& m) {
    auto& st = fslib::Self<TfsMemoryStreamObj>(m);
    auto& src = Stream(m[0], m.name);
    // Loads the entire source from its start, replaces this stream's data and rewinds it.
    src.Seek(0, 0);
    std::string data = src.ReadRest();
    st.data = std::move(data);
    st.pos = 0;
    return Variant();
  });
  c->AddMethod("procedure LoadFromFile(Filename: String)", [](TfsMethodCall& m) {
    auto& st = fslib::Self<TfsMemoryStreamObj>(m);
    st.data = fsReadFile(m[0].ToString());
    st.pos = 0;
    return Variant();
  });
  c->AddMethod("procedure SaveToStream(Stream: TStream)", [](TfsMethodCall& m) {
    // Writes all the data, whatever the current position.
    StreamWriteAll(Stream(m[0], m.name), fslib::Self<TfsMemoryStreamObj>(m).data);
    return Variant();
  });
  c->AddMethod("procedure SaveToFile(Filename: String)", [](TfsMethodCall& m) {
    fsWriteFile(m[0].ToString(), fslib::Self<TfsMemoryStreamObj>(m).data);
    return Variant();
  });

  c = s.AddClass("TComponent", "TPersistent");
  // A nil owner leaves the component unowned.
  c->AddConstructor("constructor Create(AOwner: TComponent)",
                    [](TfsMethodCall& m) { return fslib::Ref(fslib::Make<TfsComponentObj>(ObjArg(m[0]))); });
  c->AddProperty("Owner", "TComponent",
                 Getter<TfsComponentObj>([](TfsComponentObj& o) { return fslib::Ref(o.owner); }));

  c = s.AddClass("TfsXMLItem", "TObject");
  c->AddConstructor("constructor Create", [](TfsMethodCall&) {
    // The registry owns a standalone item through DestroyStandaloneItem until AddItem or
    // InsertItem moves it into a tree.
    auto* item = new TfsXMLItem();
    fslib::Borrow(item, "TfsXMLItem", DestroyStandaloneItem);
    return Variant::FromObject(item);
  });
  c->AddMethod("procedure AddItem(Item: TfsXMLItem)", [](TfsMethodCall& m) {
    TfsXMLItem& self = XmlItem(m.instance, m.name);
    // TakeItem takes the argument out of its old parent, or out of the registry's ownership,
    // before it joins this item.
    self.AddItem(TakeItem(self, ObjArg(m[0]), m.name));
    return Variant();
  });
  c->AddMethod("procedure Clear", [](TfsMethodCall& m) {
    TfsXMLItem& self = XmlItem(m.instance, m.name);
    // Children are unregistered before Clear removes them, so later checks find references to them
    // dead.
    for (int i = 0; i < self.Count(); ++i) ForgetTree(self.Item(i));
    self.Clear();
    return Variant();
  });
  c->AddMethod("procedure InsertItem(Index: Integer; Item: TfsXMLItem)", [](TfsMethodCall& m) {
    TfsXMLItem& self = XmlItem(m.instance, m.name);
    const std::int64_t i = m[0].ToInt64();
    // The index is checked before the move. Taking the item out of this same parent can shrink
    // Count, hence the min. Example: with three children, item as child 0 and index 3, Count is 2
    // after the detach, so the item goes in at 2.
    if (i < 0 || i > self.Count()) ListIndexError(i);
    std::unique_ptr<TfsXMLItem> item = TakeItem(self, ObjArg(m[1]), m.name);
    self.InsertItem(static_cast<int>(std::min<std::int64_t>(i, self.Count())), std::move(item));
    return Variant();
  });
  // The new child is returned as a registered reference.
  c->AddMethod("function Add: TfsXMLItem",
               [](TfsMethodCall& m) { return XmlRef(XmlItem(m.instance, m.name).Add()); });
  c->AddMethod("function Find(const Name: String): Integer", [](TfsMethodCall& m) {
    return Variant(XmlItem(m.instance, m.name).FindIndex(m[0].ToString()));
  });
  c->AddMethod("function FindItem(const Name: String): TfsXMLItem", [](TfsMethodCall& m) {
    return XmlRef(XmlItem(m.instance, m.name).FindItem(m[0].ToString()));
  });
  c->AddMethod("function Root: TfsXMLItem", [](TfsMethodCall& m) {
    // Walks up to the topmost item.
    TfsXMLItem* p = &XmlItem(m.instance, m.name);
    while (p->Parent()) p = p->Parent();
    return XmlRef(p);
  });
  auto xml_get = [](Variant (*f)(TfsXMLItem&)) -> TfsGetValueEvent {
    return [f](void* o, TfsClassVariable*, const std::string& n) { return f(XmlItem(o, n)); };
  };
  auto xml_set = [](void (*f)(TfsXMLItem&, const Variant&)) -> TfsSetValueEvent {
    return [f](void* o, TfsClassVariable*, const std::string& n, const Variant& v) { f(XmlItem(o, n), v); };
  };
  c->AddProperty("Data", "Integer", xml_get([](TfsXMLItem& i) {
                   // Data keeps an integer in the item's pointer field and returns it unchanged.
                   return Variant(static_cast<long long>(reinterpret_cast<std::intptr_t>(i.Data())));
                 }),
                 xml_set([](TfsXMLItem& i, const Variant& v) {
                   i.SetData(reinterpret_cast<void*>(static_cast<std::intptr_t>(v.ToInt64())));
                 }));
  c->AddProperty("Count", "Integer", xml_get([](TfsXMLItem& i) { return Variant(i.Count()); }));
  c->AddDefaultProperty("Items", "Integer", "TfsXMLItem", [](TfsMethodCall& m) {
    TfsXMLItem& self = XmlItem(m.instance, m.name);
    const std::int64_t i = m[0].ToInt64();
    if (i < 0 || i >= self.Count()) ListIndexError(i);
    return XmlRef(self.Item(static_cast<int>(i)));
  });
  c->AddIndexProperty("Prop", "String", "String", [](TfsMethodCall& m) {
    TfsXMLItem& self = XmlItem(m.instance, m.name);
    if (IsSet(m.name)) {
      self.SetProp(m[0].ToString(), m[1].ToString());
      return Variant();
    }
    return Variant(self.Prop(m[0].ToString()));
  });
  c->AddProperty("Name", "String", xml_get([](TfsXMLItem& i) { return Variant(i.Name()); }),
                 xml_set([](TfsXMLItem& i, const Variant& v) { i.SetName(v.ToString()); }));
  // A root has no parent and reads as 0.
  c->AddProperty("Parent", "TfsXMLItem", xml_get([](TfsXMLItem& i) { return XmlRef(i.Parent()); }));
  c->AddProperty("Text", "String", xml_get([](TfsXMLItem& i) { return Variant(i.Text()); }),
                 xml_set([](TfsXMLItem& i, const Variant& v) { i.SetText(v.ToString()); }));

  c = s.AddClass("TfsXMLDocument", "TObject");
  c->AddConstructor("constructor Create",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsXMLDocumentObj>()); });
  c->AddMethod("procedure SaveToStream(Stream: TStream)", [](TfsMethodCall& m) {
    StreamWriteAll(Stream(m[0], m.name), fslib::Self<TfsXMLDocumentObj>(m).doc.SaveToString());
    return Variant();
  });
  c->AddMethod("procedure LoadFromStream(Stream: TStream)", [](TfsMethodCall& m) {
    auto& d = fslib::Self<TfsXMLDocumentObj>(m);
    const std::string text = Stream(m[0], m.name).ReadRest();
    // The old items are unregistered before loading, so references into the previous tree are
    // found dead.
    ForgetTree(d.doc.Root());
    d.doc.LoadFromString(text);
    return Variant();
  });
  c->AddMethod("procedure SaveToFile(const FileName: String)", [](TfsMethodCall& m) {
    fsWriteFile(m[0].ToString(), fslib::Self<TfsXMLDocumentObj>(m).doc.SaveToString());
    return Variant();
  });
  c->AddMethod("procedure LoadFromFile(const FileName: String)", [](TfsMethodCall& m) {
    auto& d = fslib::Self<TfsXMLDocumentObj>(m);
    const std::string text = fsReadFile(m[0].ToString());
    ForgetTree(d.doc.Root());
    d.doc.LoadFromString(text);
    return Variant();
  });
  // The root comes back as a borrowed reference, and Free refuses it because it has no parent.
  c->AddProperty("Root", "TfsXMLItem", [](void* o, TfsClassVariable*, const std::string& n) {
    return XmlRef(fslib::Cast<TfsXMLDocumentObj>(o, n).doc.Root());
  });
}

}  // namespace lapora
