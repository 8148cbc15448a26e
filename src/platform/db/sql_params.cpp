// ":Name" parameter markers in SQL text, and the parameter list.
#include "base/strings.h"
#include "platform/db/db.h"

namespace lapora {

namespace {

// Bytes at or above 0x80 count as name characters, so every byte of a multi-byte UTF-8 name is
// kept.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Walks SQL text, calling on_text for runs copied as they are and on_param for
// each marker. Quoted runs and comments are never searched for markers.
template <class OnText, class OnParam>
void ScanSql(std::string_view sql, OnText on_text, OnParam on_param) {
  // i is the scan position and run is the start of text not yet passed to on_text. Quoted runs and
  // comments are still copied, because run only moves at a marker.
  std::size_t i = 0, run = 0;
  const std::size_t n = sql.size();
  // Starts on the opening character and stops just past the closing one; an unclosed quote runs to
  // the end of the text.
  auto skip_quoted = [&](char close) {
    // Doubled closing characters stand for themselves ('it''s').
    for (++i; i < n; ++i) {
      if (sql[i] == close) {
        if (i + 1 < n && sql[i + 1] == close) {
          ++i;
          continue;
        }
        ++i;
        return;
      }
      // Inside brackets a backslash is an ordinary character; elsewhere it hides the next
      // character from the closing test.
      if (sql[i] == '\\' && close != ']' && i + 1 < n) ++i;  // MySQL-style escapes
    }
  };
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      skip_quoted(c);
    } else if (c == '[') {
      skip_quoted(']');
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      // An unclosed block comment runs to the end, so no marker after it is found.
      std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == ':') {
      // Runs of two or more colons are skipped whole, so "a::int" and ":::x" produce no marker.
      if (i + 1 < n && sql[i + 1] == ':') {
        i += 2;  // a cast or a literal double colon
        while (i < n && sql[i] == ':') ++i;
      } else if (i + 1 < n && sql[i + 1] == '"') {
        // The form :"Name" lets a name hold any characters but a double quote; if the closing
        // quote is missing, the rest of the text is scanned for nothing.
        std::size_t end = sql.find('"', i + 2);
        if (end == std::string_view::npos) {
          i = n;
        } else {
          on_text(sql.substr(run, i - run));
          on_param(std::string(sql.substr(i + 2, end - i - 2)));
          i = end + 1;
          run = i;
        }
      } else if (i + 1 < n && IsNameChar(sql[i + 1]) &&
                 !(i > 0 && (IsNameChar(sql[i - 1]) || sql[i - 1] == ':'))) {
        // A marker starts only where the colon does not follow a name character or another colon,
        // so "12:30" and "a:b" stay text while "= :id" yields "id".
        std::size_t j = i + 1;
        while (j < n && IsNameChar(sql[j])) ++j;
        on_text(sql.substr(run, i - run));
        on_param(std::string(sql.substr(i + 1, j - i - 1)));
        i = j;
        run = i;
      } else {
        ++i;
      }
    } else {
      ++i;
    }
  }
  // Flushes the text after the last marker, or all of it if there were none.
  on_text(sql.substr(run));
}

}  // namespace

// Every occurrence becomes its own placeholder and its own names entry; numbering follows
// occurrences, e.g. "a = :x or b = :x" with Dollar gives "a = $1 or b = $2" and names {x, x}.
ParsedSql ParseSqlParams(std::string_view sql, PlaceholderStyle style) {
  ParsedSql r;
  r.text.reserve(sql.size() + 16);
  ScanSql(
      sql, [&](std::string_view t) { r.text += t; },
      [&](std::string name) {
        r.names.push_back(std::move(name));
        switch (style) {
          case PlaceholderStyle::Question:
            r.text += '?';
            break;
          case PlaceholderStyle::Dollar:
            r.text += '$';
            r.text += std::to_string(r.names.size());
            break;
          case PlaceholderStyle::AtP:
            r.text += "@P";
            r.text += std::to_string(r.names.size());
            break;
        }
      });
  return r;
}

// Lists each name once, compared without regard to case, in order of first appearance and with its
// first spelling.
std::vector<std::string> SqlParamNames(std::string_view sql) {
  std::vector<std::string> names;
  ScanSql(
      sql, [](std::string_view) {},
      [&](std::string name) {
        for (const auto& n : names)
          if (SameText(n, name)) return;
        names.push_back(std::move(name));
      });
  return names;
}

// Case-insensitive linear search; returns nullptr when no parameter has the name.
DbParam* DbParams::FindParam(std::string_view name) {
  for (auto& p : items_)
    if (SameText(p.Name, name)) return &p;
  return nullptr;
}

DbParam& DbParams::ParamByName(std::string_view name) {
  if (DbParam* p = FindParam(name)) return *p;
  throw EDatabaseError("Parameter \"" + std::string(name) + "\" not found");
}

// Rebuilds the list from the SQL. A parameter that keeps its name keeps its settings and values;
// parameters no longer in the text are dropped.
void DbParams::ParseSQL(std::string_view sql) {
  std::vector<DbParam> old;
  old.swap(items_);
  for (auto& name : SqlParamNames(sql)) {
    DbParam p;
    for (auto& o : old) {
      if (SameText(o.Name, name)) {
        // The old parameter is copied whole, and the name is then set to the spelling used in the
        // new text.
        p = o;
        break;
      }
    }
    p.Name = std::move(name);
    items_.push_back(std::move(p));
  }
}

}  // namespace lapora
