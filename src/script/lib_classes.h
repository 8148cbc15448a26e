// Host objects of the general classes module: string lists, lists,
// collections, streams and components as scripts create and use them.
// Other library modules (forms, INI files) reuse the string list and stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "script/lib_objects.h"

namespace lapora {

// Case-insensitive comparison by the regional case mapping.
int fsCompareTextLocale(std::string_view a, std::string_view b);

class TfsStreamObj : public TfsLibObject {
 public:
  using TfsLibObject::TfsLibObject;
  virtual std::int64_t Read(char* buf, std::int64_t n) = 0;
  virtual std::int64_t Write(const char* buf, std::int64_t n) = 0;
  // Origin 0 beginning, 1 current, 2 end; answers the new position.
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
  virtual std::int64_t Size() = 0;
  std::int64_t Position() { return Seek(0, 1); }
  // The rest of the stream from the current position.
  std::string ReadRest();
};

class TfsMemoryStreamObj : public TfsStreamObj {
 public:
  explicit TfsMemoryStreamObj(std::string class_name = "TMemoryStream")
      : TfsStreamObj(std::move(class_name)) {}
  std::int64_t Read(char* buf, std::int64_t n) override;
  std::int64_t Write(const char* buf, std::int64_t n) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data.size()); }
  std::string data;
  std::int64_t pos = 0;
};

class TfsFileStreamObj : public TfsStreamObj {
 public:
  TfsFileStreamObj(const std::string& file_name, int mode);
  ~TfsFileStreamObj() override;
  std::int64_t Read(char* buf, std::int64_t n) override;
  std::int64_t Write(const char* buf, std::int64_t n) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int64_t Size() override;

 private:
  std::FILE* f_ = nullptr;
  bool can_read_ = false, can_write_ = false;
};

enum TfsDuplicates { dupIgnore = 0, dupAccept = 1, dupError = 2 };

class TfsStringsObj : public TfsLibObject {
 public:
  explicit TfsStringsObj(std::string class_name = "TStringList") : TfsLibObject(std::move(class_name)) {}
  struct Item {
    std::string s;
    void* obj = nullptr;
  };
  std::vector<Item> items;
  bool sorted = false;
  int duplicates = dupIgnore;

  int Count() const { return static_cast<int>(items.size()); }
  void CheckIndex(std::int64_t i) const;
  int Add(const std::string& s, void* obj = nullptr);
  void Insert(std::int64_t i, const std::string& s, void* obj = nullptr);
  void Delete(std::int64_t i);
  int IndexOf(const std::string& s) const;
  int IndexOfName(std::string_view name) const;
  // Binary search of a sorted list; answers whether found and where it is or would go.
  bool Find(const std::string& s, int& index) const;
  void Sort();
  void SetSorted(bool v);
  std::string Text() const;
  void SetText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  std::string Name(std::int64_t i) const;
  std::string Value(std::string_view name) const;
  void SetValue(std::string_view name, const std::string& value);
  void Assign(const TfsStringsObj& other);
  void LoadFromFile(const std::string& file_name);
  void SaveToFile(const std::string& file_name) const;

  // A list that stands for lines held elsewhere (a memo's text, a query's
  // SQL): every member call of the string-list classes first Loads the items
  // from there and, when the call changed them, Stores them back.
  virtual bool IsBound() const { return false; }
  virtual void Load() {}
  virtual void Store() {}
};

// A list of object references (TList).
class TfsListObj : public TfsLibObject {
 public:
  TfsListObj() : TfsLibObject("TList") {}
  std::vector<void*> items;
  void Check(std::int64_t i) const;  // raises for an index out of bounds
};

// A component frees the components it owns when it is freed.
class TfsComponentObj : public TfsLibObject {
 public:
  explicit TfsComponentObj(void* owner_ref, std::string class_name = "TComponent");
  ~TfsComponentObj() override;
  TfsComponentObj* OwnerObj() const;
  void* owner;
  std::vector<void*> children;
};

// Reads and writes whole files; raise EFileError with the reason.
std::string fsReadFile(const std::string& file_name);
void fsWriteFile(const std::string& file_name, std::string_view data);

}  // namespace lapora
