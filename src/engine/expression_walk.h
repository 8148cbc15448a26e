// The walk over a text with bracketed expressions, shared by memo expansion
// and the aggregate scan.
//
// An expression runs from an opening delimiter to its matching closing one:
// nested openings and closings are counted, and delimiters inside single- or
// double-quoted parts of the expression do not count (a double quote toggles
// only outside single quotes and the other way round). Quotes outside
// expressions are plain text. An opening delimiter without a matching
// closing one is plain text too; the walk goes on right after it.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace lapora::detail {

template <class Char>
class ExpressionWalk {
 public:
  using View = std::basic_string_view<Char>;

  ExpressionWalk(View open, View close) : open_(open), close_(close) {}

  // Calls text(piece) for the plain parts and expression(inner) for each
  // expression, in order. Empty delimiters mean the text has no expressions.
  template <class OnText, class OnExpression>
  void Run(View text, OnText&& onText, OnExpression&& onExpression) {
    failed_.clear();
    failedPos_ = 0;
    if (open_.empty() || close_.empty()) {
      if (!text.empty()) onText(text);
      return;
    }
    std::size_t i = 0;  // start of the text not yet handed out
    std::size_t from = 0;
    for (;;) {
      const std::size_t p = text.find(open_, from);
      if (p == View::npos) break;
      const std::size_t start = p + open_.size();
      const std::size_t end = KnownUnclosed(p) ? View::npos : Match(text, start);
      if (end == View::npos) {
        from = p + 1;  // unclosed: plain text; look for the next opening after it
        continue;
      }
      if (p > i) onText(text.substr(i, p - i));
      onExpression(text.substr(start, end - start));
      i = from = end + close_.size();
    }
    if (i < text.size()) onText(text.substr(i));
  }

  // Offset (in `text`) of the closing delimiter that matches an opening
  // ending at `start`, or npos.
  std::size_t Match(View text, std::size_t start) {
    // Every opening met outside quotes is recorded with the depth it opens;
    // should this opening stay unclosed, those that never return to their
    // own depth are unclosed as well and need no walk of their own (which
    // keeps a text full of unclosed openings linear).
    events_.clear();
    int depth = 1;
    bool inSingle = false, inDouble = false;
    std::size_t k = start;
    const std::size_t n = text.size();
    while (k < n) {
      const Char c = text[k];
      if (c == Char('\'') && !inDouble) {
        inSingle = !inSingle;
        ++k;
        continue;
      }
      if (c == Char('"') && !inSingle) {
        inDouble = !inDouble;
        ++k;
        continue;
      }
      if (!inSingle && !inDouble) {
        // One-character delimiters (the usual "[" and "]") compare as characters.
        if (close_.size() == 1 ? c == close_[0] : text.compare(k, close_.size(), close_) == 0) {
          if (--depth == 0) return k;
          events_.push_back({k, depth, false});
          k += close_.size();
          continue;
        }
        if (open_.size() == 1 ? c == open_[0] : text.compare(k, open_.size(), open_) == 0) {
          ++depth;
          events_.push_back({k, depth, true});
          k += open_.size();
          continue;
        }
      }
      ++k;
    }
    // Unclosed. An inner opening (depth d after it) is unclosed when the
    // depth never falls below d afterwards.
    int minAfter = depth;
    std::vector<std::size_t> found;
    for (std::size_t e = events_.size(); e-- > 0;) {
      const Event& ev = events_[e];
      if (ev.open && minAfter >= ev.depth) found.push_back(ev.pos);
      minAfter = std::min(minAfter, ev.depth);
    }
    std::reverse(found.begin(), found.end());
    Remember(found);
    return View::npos;
  }

 private:
  struct Event {
    std::size_t pos;
    int depth;  // after the event
    bool open;
  };

  bool KnownUnclosed(std::size_t p) {
    while (failedPos_ < failed_.size() && failed_[failedPos_] < p) ++failedPos_;
    return failedPos_ < failed_.size() && failed_[failedPos_] == p;
  }
  void Remember(const std::vector<std::size_t>& found) {
    if (found.empty()) return;
    // Keep the list sorted: positions already passed are dropped.
    std::vector<std::size_t> merged;
    merged.reserve(failed_.size() - failedPos_ + found.size());
    std::merge(failed_.begin() + static_cast<std::ptrdiff_t>(failedPos_), failed_.end(), found.begin(),
               found.end(), std::back_inserter(merged));
    failed_.swap(merged);
    failedPos_ = 0;
  }

  View open_, close_;
  std::vector<Event> events_;
  std::vector<std::size_t> failed_;  // openings known to be unclosed, ascending
  std::size_t failedPos_ = 0;
};

}  // namespace lapora::detail
