// The prepared pages store: the band engine appends pages and the bands
// printed on them; writers read each page back as a tree of report objects.
//
// Every page is an XML element below "previewpages" of one document (root
// "preparedreport"). Each printed object is written as an element named by
// its alias ("m12", "b3") holding only the properties in which it differs
// from its source object: the copy of the template object made when its
// page was first used. The dictionary maps aliases to those source objects.
// Past MaxMemSize megabytes of page XML (with UseFileCache) older page
// elements move to a temporary file and come back when a page is read.
// Pictures are kept once each in the picture cache; only PagesInCache pages
// are kept instantiated at a time.
//
// The store also holds the outline, the anchors and the logical page numbers
// of the prepared report, and reads and writes the saved prepared report
// (plain or gzip-compressed XML).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/xml_document.h"
#include "prepared/picture_cache.h"

namespace lapora {

class TfrxComponent;
class TfrxPage;
class TfrxReport;
class TfrxReportPage;
class TfrxPictureView;
class TfrxPreviewPages;
class TfrxXMLSerializer;
struct ClassInfo;

// What the store needs to know of the engine that fills it; the band engine
// implements it and sets TfrxPreviewPages::Engine for its run. Without an
// engine the store behaves as after preparation (not running, one pass).
class TfrxPreviewPagesEngine {
 public:
  virtual ~TfrxPreviewPagesEngine() = default;
  virtual bool IsRunning() const = 0;
  // False in the first pass of a double-pass report.
  virtual bool IsFinalPass() const = 0;
  // Called when a page was added (progress display); 1-based page number.
  virtual void PageAdded(int /*pageNumber*/) {}
};

// A cursor on the outline tree ("outline" element of the store's document).
// Items carry text, page (0-based) and top (report units, integer).
class TfrxOutline {
 public:
  explicit TfrxOutline(TfrxPreviewPages& pages) : pages_(pages) {}

  // Appends a child of the current item on the store's current page and
  // makes it current.
  void AddItem(const std::string& text, int top);
  void LevelRoot();
  void LevelUp();
  // Makes child `index` of the current item current.
  void LevelDown(int index);
  // Children of the current item.
  int Count() const;
  void GetItem(int index, std::string& text, int& page, int& top) const;
  // Index of the current item's last child (-1 when it has none).
  int GetCurPosition() const;
  // The children of `parent` after index `from` move to the next page and
  // to newTop: page + 1 and top + (newTop - top of the first shifted item),
  // and so do their descendants.
  void ShiftItems(TfrxXMLItem* parent, int from, int newTop);

  TfrxXMLItem* CurItem() const;
  void SetCurItem(TfrxXMLItem* item) { cur_ = item; }

 private:
  friend class TfrxPreviewPages;
  TfrxXMLItem* Root() const;
  TfrxPreviewPages& pages_;
  TfrxXMLItem* cur_ = nullptr;  // null: the "outline" element
};

class TfrxPreviewPages {
 public:
  explicit TfrxPreviewPages(TfrxReport* report);
  ~TfrxPreviewPages();
  TfrxPreviewPages(const TfrxPreviewPages&) = delete;
  TfrxPreviewPages& operator=(const TfrxPreviewPages&) = delete;

  TfrxReport* Report() const { return report_; }
  TfrxPreviewPagesEngine* Engine = nullptr;
  TfrxOutline* Outline() { return &outline_; }
  TfrxPictureCache& PictureCache() { return pictureCache_; }
  TfrxXMLDocument& XML() { return xml_; }

  // ---- reading pages
  int PageCount() const;
  // The page as report objects, owned by the store's page cache: valid until
  // the cache lets it go (PagesInCache other pages read, ClearCache, or any
  // change of the store). Null for an invalid index.
  TfrxReportPage* InstantiatePage(int index);
  // Width and height in report units, rounded; 0 x 0 for an invalid index.
  void PageSize(int index, int& width, int& height);
  // Frees every instantiated page.
  void ClearCache();
  // Gives one prepared page its own paper size in millimetres (endless pages
  // take the size of their content); the page keeps it when read back.
  void SetPageDimensions(int index, double paperWidth, double paperHeight);

  // ---- preparation (called by the band engine)
  // Empties the store and deletes its temporary files.
  void ResetStore();
  // Takes the cache modes and folders from the report's options.
  void PrepareStore();
  void AppendPage(TfrxPage* templatePage);
  void AppendObject(TfrxComponent* band);
  void RegisterSourcePage(TfrxPage* templatePage);
  void RegisterRuntimeObject(TfrxComponent* object);
  void StartPass();
  void DiscardFirstPass();
  // Moves the current page's elements from `position` on aside; answers the
  // number of elements the page had.
  int CutTail(int position);
  // Puts the elements moved aside back at the end of the current page, the
  // first one's left and top becoming x and y (the others follow it).
  void PasteTail(double x, double y);
  void FinishPreparation();
  void CountLogicalPage();
  void CloseLogicalGroup();
  void StorePicture(TfrxPictureView* picture);
  bool PageHasBand(const TfrxComponent* band);
  // Objects (elements) on the current page.
  int ObjectCount();
  int LastAnchorIndex() const;
  double LowestBandBottom(double x);
  int LogicalPageNumber();
  int LogicalPageTotal();
  int CurPage() const { return curPage_; }
  void SetCurPage(int index) { curPage_ = index; }
  bool AddPageAppends = false;  // the next AppendPage appends even over an earlier pass's pages

  // ---- anchors
  void AddAnchor(const std::string& text, double top);
  // 1-based page of the last anchor with this text (case ignored); 1 when none.
  int GetAnchorPage(std::string_view text);
  // The last anchor with this text (case ignored): its 0-based page and its
  // top in report units. False when there is none.
  bool FindAnchor(std::string_view text, int& page, double& top);
  void ShiftAnchorsAfter(int from, double newTop);

  // ---- editing and merging
  void InsertEmptyPage(int index);
  void RemovePage(int index);
  void ReplacePage(int index, TfrxReportPage* page);
  void AppendReport(TfrxPreviewPages& other);

  // ---- saved prepared reports
  // Raises Exception with the store's error text on a stream that cannot be
  // read; the store is then empty.
  void ReadFrom(std::unique_ptr<std::istream> stream, bool allowPartialLoading = false);
  void ReadFrom(std::istream& stream);
  void WriteTo(std::ostream& stream);
  bool ReadFile(const std::string& fileName, bool evenIfMissing = false);
  void WriteFile(const std::string& fileName);

  // Limits for reading saved reports: inflated size and page count.
  std::size_t MaxInflatedSize = std::size_t(1) << 31;

  // Counters for tests and benchmarks: pages instantiated from XML and page
  // elements moved to the temporary file.
  std::uint64_t PagesBuilt = 0;
  std::uint64_t PagesUnloaded = 0;

 private:
  struct SourceObject;
  struct CachedPage;
  friend class TfrxOutline;

  TfrxXMLItem* Root() const { return xml_.Root(); }
  TfrxXMLItem* Section(const char* name);
  TfrxXMLItem* FindSection(const char* name) const;
  TfrxXMLItem* PageItem(int index);
  TfrxXMLItem* CurPageItem();
  // Lets a page element go to its file again (movable elements only).
  void ReleasePageItem(TfrxXMLItem* item);
  SourceObject* SourceOf(const TfrxComponent* object) const;
  SourceObject* FindAlias(std::string_view alias) const;
  std::string MakeAlias(const TfrxComponent* object) const;
  void AddSource(TfrxComponent* templateObject, TfrxComponent* copy, int sourcePage);
  void WriteObject(TfrxComponent* object, TfrxXMLItem* parent, bool baseOnly);
  void ReadObject(TfrxXMLItem* item, TfrxComponent* parent, TfrxXMLSerializer& ser);
  void ApplyDifferences(SourceObject& src, std::string_view text,
                        const std::vector<std::pair<std::string_view, std::string_view>>& attrs,
                        TfrxComponent* obj, TfrxXMLSerializer& ser);
  bool FirstPassOfTwo() const;
  bool EngineRunning() const;
  void CheckFileCache();
  void MoveToCache(int index, std::unique_ptr<TfrxReportPage> page);
  void ClearSources();
  void RebuildSaved();
  void ReadSaved(bool plainOnly);

  TfrxReport* report_;
  TfrxXMLDocument xml_;
  TfrxOutline outline_;
  TfrxPictureCache pictureCache_;
  std::vector<std::unique_ptr<TfrxReportPage>> sourcePages_;
  std::vector<TfrxPage*> sourceTemplates_;  // template page of each source page
  std::vector<std::unique_ptr<SourceObject>> sources_;
  std::unordered_map<std::string, SourceObject*> aliases_;  // alias -> source
  std::list<std::unique_ptr<CachedPage>> cache_;            // most recently used first
  std::uint64_t serial_;                                    // links template objects to this store's contents
  int curPage_ = -1;
  std::uint64_t xmlSize_ = 0;
  int firstPage_ = -1, firstObject_ = 0, firstOutline_ = 0;
  int logicalPage_ = 0;
  double lastY_ = 0;
  // Reading pages back: one serializer keeps its per-class name resolution
  // across pages.
  std::unique_ptr<TfrxXMLSerializer> reader_;
  std::size_t diffCacheBytes_ = 0;  // held by the compiled differences of all aliases
};

}  // namespace lapora
