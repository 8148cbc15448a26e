/*
 * Implements the font object, a per-thread pool for allocating node objects, and the report
 * component tree. TFont's setters store only changed values and then raise Changed; each
 * TfrxComponent hooks its font's OnChange, so a direct font change clears ParentFont and is pushed
 * to the children that still follow their parent, while ApplyParentFont copies a parent's font
 * down without clearing the flag. A component owns its children through objects_: its destructor
 * deletes them, and SetParent keeps the old and new parent lists in step. SetName rejects a name
 * already used anywhere in the report, and CreateUniqueName picks the lowest unused number after a
 * base name derived from the class name.
 */
#include "model/component.h"

#include <algorithm>

#include "base/conversions.h"
#include "base/strings.h"
#include "model/pages.h"
#include "model/report.h"

namespace lapora {

// ------------------------------------------------------------------ font

static const EnumInfo& FontStyleIdents() {
  static const EnumInfo e{"TFontStyles", {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}};
  return e;
}
static const EnumInfo& FontPitchIdents() {
  static const EnumInfo e{"TFontPitch", {"fpDefault", "fpVariable", "fpFixed"}};
  return e;
}

const ClassInfo& TFont::StaticClassInfo() {
  // NotStored follows Size, which is derived from Height, so the font size is persisted only as
  // Height.
  static const ClassInfo info = ClassBuilder<TFont>("TFont", &TPersistent::StaticClassInfo())
                                    .Integer<&TFont::Charset, &TFont::SetCharset>("Charset")
                                    .Color<&TFont::Color, &TFont::SetColor>("Color")
                                    .Integer<&TFont::Height, &TFont::SetHeight>("Height")
                                    .String<&TFont::Name, &TFont::SetName>("Name")
                                    .Enum<&TFont::Pitch, &TFont::SetPitch>("Pitch", FontPitchIdents(), 0)
                                    .Integer<&TFont::Size, &TFont::SetSize>("Size")
                                    .NotStored()
                                    .SetNoDefault<&TFont::Style, &TFont::SetStyle>("Style", FontStyleIdents())
                                    .Creator()
                                    .Build();
  return info;
}

TFont::TFont() = default;

void TFont::SetName(const std::string& v) {
  if (v == name_) return;
  name_ = v;
  Changed();
}
void TFont::SetSize(int v) {
  if (v == size_) return;
  size_ = v;
  Changed();
}
// Points to pixels at 96 per inch, negated: size 12 gives -16, and SetHeight(-16) gives size 12
// again.
int TFont::Height() const {
  return -MulDiv(size_, 96, 72);
}
void TFont::SetHeight(int v) {
  SetSize(-MulDiv(v, 72, 96));
}
void TFont::SetColor(TColor v) {
  if (v == color_) return;
  color_ = v;
  Changed();
}
void TFont::SetStyle(std::uint8_t v) {
  // Four style bits, one per name in FontStyleIdents; a value equal after masking raises no
  // Changed.
  v &= 15;
  if (v == style_) return;
  style_ = v;
  Changed();
}
void TFont::SetCharset(int v) {
  // Kept to 0..255 before the comparison.
  v &= 255;
  if (v == charset_) return;
  charset_ = v;
  Changed();
}
void TFont::SetPitch(TFontPitch v) {
  if (v == pitch_) return;
  pitch_ = v;
  Changed();
}

// Assigns without comparing, so Changed is raised exactly once even if nothing differs; pitch is
// left as it was.
void TFont::Set(const std::string& name, int size, TColor color, std::uint8_t style, int charset) {
  name_ = name;
  size_ = size;
  color_ = color;
  style_ = style & 15;
  charset_ = charset;
  Changed();
}

void TFont::Assign(const TPersistent& source) {
  if (const TFont* f = As<TFont>(&source)) {
    // An equal font raises no Changed; otherwise every field is copied first and Changed is raised
    // once.
    if (Equals(*f)) return;
    name_ = f->name_;
    size_ = f->size_;
    color_ = f->color_;
    style_ = f->style_;
    charset_ = f->charset_;
    pitch_ = f->pitch_;
    Changed();
  }
}

bool TFont::Equals(const TFont& o) const {
  return name_ == o.name_ && size_ == o.size_ && color_ == o.color_ && style_ == o.style_ &&
         charset_ == o.charset_ && pitch_ == o.pitch_;
}

// ------------------------------------------------------------------ node memory

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define LAPORA_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LAPORA_NODE_POOL 0
#endif
#endif
#ifndef LAPORA_NODE_POOL
#define LAPORA_NODE_POOL 1
#endif

// Freed blocks by size class (steps of 64 bytes up to 4 KiB), per thread.
// The block sizes of the node classes (1 to 3 KiB for views) are beyond the
// general allocator's small-block caches; reusing them keeps creating and
// destroying a page's objects off its slower paths. At most kMaxFree blocks
// of a class are kept; the rest go back at once. Trivially destructible, so
// a block freed late in the process still finds its list; kept blocks are
// returned only when the process ends. Off under the address sanitizer, so
// that use after free is still caught there.
struct NodePool {
  static constexpr std::size_t kStep = 64, kClasses = 64, kMaxFree = 4096;
  struct Block {
    Block* next;
  };
  Block* free[kClasses];
  std::uint32_t count[kClasses];
};
// Zero-initialized, so every list starts empty. Unused when the pool is off.
[[maybe_unused]] thread_local NodePool g_nodePool{};

}  // namespace

void* PooledAlloc(std::size_t size) {
#if LAPORA_NODE_POOL
  // Size 1..64 gives class 0, 65..128 class 1, 4096 class 63; 4097 gives 64 and is not pooled.
  // Size 0 wraps to a huge class and falls through to plain operator new.
  const std::size_t k = (size - 1) / NodePool::kStep;
  if (k < NodePool::kClasses) {
    NodePool& pool = g_nodePool;
    if (NodePool::Block* b = pool.free[k]) {
      pool.free[k] = b->next;
      --pool.count[k];
      return b;
    }
    // Allocates the full class size, e.g. 128 bytes for a request of 100, so the block can later
    // serve any request of its class.
    return ::operator new((k + 1) * NodePool::kStep);
  }
#endif
  return ::operator new(size);
}

void PooledFree(void* p, std::size_t size) noexcept {
  if (!p) return;
#if LAPORA_NODE_POOL
  // The sized delete passes the size given to the allocation, so the block lands in the class it
  // was made for; its first bytes are reused as the list link. A block freed on another thread
  // joins that thread's lists.
  const std::size_t k = (size - 1) / NodePool::kStep;
  if (k < NodePool::kClasses) {
    NodePool& pool = g_nodePool;
    if (pool.count[k] < NodePool::kMaxFree) {
      auto* b = static_cast<NodePool::Block*>(p);
      b->next = pool.free[k];
      pool.free[k] = b;
      ++pool.count[k];
      return;
    }
  }
#else
  (void)size;
#endif
  ::operator delete(p);
}

// ------------------------------------------------------------------ component

const ClassInfo& TfrxComponent::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxComponent>("TfrxComponent", &TComponent::StaticClassInfo()).Build();
  return info;
}

const ClassInfo& TfrxReportComponent::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxReportComponent>("TfrxReportComponent", &TfrxComponent::StaticClassInfo()).Build();
  return info;
}

namespace {
TComponent* OwnerFor(TComponent* creator) {
  // A component created under another report component is owned by the report, not by its creator.
  if (TfrxComponent* c = As<TfrxComponent>(creator)) {
    if (TfrxReport* r = c->Report()) return r;
  }
  return creator;
}
}  // namespace

TfrxComponent::TfrxComponent(TComponent* creator) : TComponent(OwnerFor(creator)) {
  font_.OnChange = [this] { FontChanged(); };
  // The creator becomes the visual parent while ownership goes to the report.
  if (TfrxComponent* c = As<TfrxComponent>(creator)) SetParent(c);
}

TfrxComponent::~TfrxComponent() {
  // Cleared first so no font change during teardown calls back into this half-destroyed object.
  font_.OnChange = nullptr;
  while (!objects_.empty()) delete objects_.back();  // children leave the list themselves
  if (parent_) {
    auto& list = parent_->objects_;
    // Searched from the back, where a parent's destructor deletes first, so the match is usually
    // found at once.
    for (std::size_t i = list.size(); i-- > 0;)
      if (list[i] == this) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    parent_ = nullptr;
  }
}

void TfrxComponent::SetBounds(double l, double t, double w, double h) {
  SetLeft(l);
  SetTop(t);
  SetWidth(w);
  SetHeight(h);
}

double TfrxComponent::AbsLeft() const {
  double r = left_;
  // Adds the offsets of the ancestors but stops before the topmost one and at a dialog page. E.g.
  // memo 10 in band 20 on page 5 under a parentless report: 10 + 20 + 5 = 35.
  for (const TfrxComponent* p = parent_; p && p->parent_; p = p->parent_) {
    if (As<TfrxDialogPage>(p)) break;
    r += p->left_;
  }
  return r;
}

double TfrxComponent::AbsTop() const {
  double r = top_;
  for (const TfrxComponent* p = parent_; p && p->parent_; p = p->parent_) {
    if (As<TfrxDialogPage>(p)) break;
    r += p->top_;
  }
  return r;
}

void TfrxComponent::SetParentFont(bool v) {
  parentFont_ = v;
  // Turning it off only clears the flag; the current font stays.
  if (v && parent_) ApplyParentFont(*parent_->Font());
}

void TfrxComponent::ApplyParentFont(const TFont& f) {
  // The guard keeps FontChanged, triggered by the font's own Changed during Assign, from clearing
  // parentFont_ and from pushing the font a second time.
  applyingParentFont_ = true;
  font_.Assign(f);
  applyingParentFont_ = false;
  for (TfrxComponent* c : objects_)
    if (c->parentFont_) c->ApplyParentFont(font_);
}

void TfrxComponent::FontChanged() {
  // A change made directly, not copied from the parent, stops following the parent and goes on to
  // the children that do.
  if (applyingParentFont_) return;
  parentFont_ = false;
  for (TfrxComponent* c : objects_)
    if (c->parentFont_) c->ApplyParentFont(font_);
}

void TfrxComponent::SetParent(TfrxComponent* p) {
  if (p == parent_) return;
  if (parent_) {
    auto& list = parent_->objects_;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) list.erase(it);
  }
  parent_ = p;
  // Appended at the end of the new parent's list.
  if (p) p->objects_.push_back(this);
  // A component that follows its parent takes the new parent's font at once.
  if (parentFont_) SetParentFont(true);
}

void TfrxComponent::AllObjects(std::vector<TfrxComponent*>& out) const {
  // Depth first, parents before children, without recursion.
  std::vector<std::pair<const TfrxComponent*, std::size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    auto& [node, i] = stack.back();
    if (i == node->objects_.size()) {
      stack.pop_back();
      continue;
    }
    TfrxComponent* c = node->objects_[i++];
    out.push_back(c);
    if (!c->objects_.empty()) stack.push_back({c, 0});
  }
}

std::vector<TfrxComponent*> TfrxComponent::AllObjects() const {
  std::vector<TfrxComponent*> out;
  AllObjects(out);
  return out;
}

// Case-insensitive; the first match in depth-first order wins, and the component itself is not
// searched.
TfrxComponent* TfrxComponent::FindObject(std::string_view name) const {
  std::vector<TfrxComponent*> all;
  AllObjects(all);
  for (TfrxComponent* c : all)
    if (SameText(c->Name(), name)) return c;
  return nullptr;
}

TfrxReport* TfrxComponent::Report() const {
  // The walk starts at the component itself, so a report returns itself.
  for (const TfrxComponent* c = this; c; c = c->parent_)
    if (const TfrxReport* r = As<TfrxReport>(c)) return const_cast<TfrxReport*>(r);
  return nullptr;
}

TfrxPage* TfrxComponent::Page() const {
  for (const TfrxComponent* c = this; c; c = c->parent_)
    if (const TfrxPage* p = As<TfrxPage>(c)) return const_cast<TfrxPage*>(p);
  return nullptr;
}

void TfrxComponent::Clear() {
  std::vector<TfrxComponent*> keep;
  while (!objects_.empty()) {
    TfrxComponent* c = objects_.back();
    // Deleting a child removes it from objects_ through its destructor, so only kept objects need
    // pop_back.
    if (c->IsAncestor) {
      // Objects that come from an ancestor report are emptied, not destroyed.
      c->Clear();
      objects_.pop_back();
      keep.push_back(c);
    } else {
      delete c;
    }
  }
  // Kept objects were collected from the back, so reversing restores their original order.
  objects_.assign(keep.rbegin(), keep.rend());
}

void TfrxComponent::SetName(const std::string& name) {
  if (SameText(name, Name())) return;
  // Checked across the whole report before the ancestor check; an empty name skips the duplicate
  // check, and a name differing only in case returns early.
  if (TfrxReport* r = Report(); r && !name.empty()) {
    TfrxComponent* other = r->FindObject(name);
    if (other && other != this) throw Exception("Duplicate name");
  }
  if (IsAncestor)
    throw Exception("Could not rename " + Name() + ", it was introduced in the ancestor report");
  TComponent::SetName(name);
}

// E.g. "TfrxMemoView" gives "Memo"; only the first "View", wherever it is, is removed.
std::string TfrxComponent::BaseName() const {
  if (!baseName_.empty()) return baseName_;
  std::string n(ClassName());
  if (n.rfind("Tfrx", 0) == 0) n.erase(0, 4);
  if (std::size_t v = n.find("View"); v != std::string::npos) n.erase(v, 4);
  return n;
}

void TfrxComponent::CreateUniqueName() {
  const std::string baseName_ = BaseName();
  TfrxReport* r = Report();
  std::vector<TfrxComponent*> all;
  if (r) r->AllObjects(all);
  // Collect the numbers already used with this base name.
  std::vector<bool> used(all.size() + 2, false);
  for (TfrxComponent* c : all) {
    const std::string& n = c->Name();
    if (n.size() <= baseName_.size() || !SameText(std::string_view(n).substr(0, baseName_.size()), baseName_))
      continue;
    std::int64_t v = 0;
    bool digits = true;
    for (char ch : std::string_view(n).substr(baseName_.size())) {
      if (ch < '0' || ch > '9' || v > 100000000) {
        digits = false;
        break;
      }
      v = v * 10 + (ch - '0');
    }
    if (digits && v >= 1 && static_cast<std::size_t>(v) < used.size())
      used[static_cast<std::size_t>(v)] = true;
  }
  std::size_t n = 1;
  while (used[n]) ++n;
  SetName(baseName_ + std::to_string(n));
}

}  // namespace lapora
