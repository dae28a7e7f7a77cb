/*
 * Builds and runs the SQLite statements behind a record view. A view is ordered by a key or by an
 * order text's items, always ending with rowid, narrowed by filter terms, and read a page at a
 * time forward or backward from a position. Order and filter texts are parsed here into field
 * numbers and stored values. SetKey, SetOrder and SetFilter set that state, and each read rebuilds
 * its WHERE and ORDER BY from it. Statement views page with a seek condition past the last
 * position read; an indexed view (Indexed) keeps a sorted list of rowids in sorted_, which Renew
 * rebuilds whenever the file's change mark, the order or the filter differs. Place and ReadAtThumb
 * map between a page and the scroll bar: exact counts up to kExactCount records, else a share of
 * kThumbScale estimated from the first order value between the view's ends.
 */
#include "platform/recordquery.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/locale_texts.h"
#include "platform/stdtime.h"
#include "platform/text.h"

namespace platform::rec {

namespace {

using namespace platform::locale;

// The record files' Czech collation (registered on every connection).
constexpr const char* kNoCase = " COLLATE CZ_NOCASE";

// Quotes a field name as an SQL identifier and doubles any double quote inside it: a"b becomes
// "a""b", so the name ends only at the closing quote.
std::string Quoted(std::string_view name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Strips only blanks and tabs at both ends; any other white space, such as a line break, stays.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A declared field by its name in any case; -1 none.
int FieldByName(const FileDecl& decl, std::string_view name) {
  // Compares trimmed, ASCII-uppercased names, so " name " finds a field declared NAME; the first
  // declared match wins.
  const std::string want = text::UpperAscii(Trim(name));
  for (std::size_t i = 0; i < decl.fields.size(); ++i)
    if (text::UpperAscii(decl.fields[i].name) == want) return static_cast<int>(i);
  return -1;
}

// Always yields at least one part: an empty text gives one empty part, and "a,,b" gives a, an
// empty part and b; every separator splits, wherever it stands.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Splits at the word AND (any case) standing between blanks.
std::vector<std::string_view> SplitAnd(std::string_view s) {
  std::vector<std::string_view> parts;
  // Offsets found in the uppercased copy are used to cut the original, so the copy must keep the
  // text's length. Only a single blank on each side counts: "A=1 and B=2" splits in two, but a tab
  // before AND does not.
  const std::string up = text::UpperAscii(s);
  std::size_t from = 0, at;
  while ((at = up.find(" AND ", from)) != std::string::npos) {
    parts.push_back(s.substr(from, at - from));
    // 5 is the length of " AND ", so the next part starts just after the word's trailing blank.
    from = at + 5;
  }
  parts.push_back(s.substr(from));
  return parts;
}

// Reads a filter value in the form the field's type takes: a quoted text for a text field, an
// optional sign and digits for any other; anything else, an empty value included, gives nullopt.
std::optional<Value> ParseValue(const FieldDecl& f, std::string_view v) {
  v = Trim(v);
  if (v.empty()) return std::nullopt;
  if (v.front() == '\'') {
    if (!f.IsText() || v.size() < 2 || v.back() != '\'') return std::nullopt;
    std::string out;
    const std::string_view body = v.substr(1, v.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '\'') {
        // Inside the quotes a quote must be doubled: 'it''s' reads as it's, and a lone quote
        // refuses the value.
        if (i + 1 >= body.size() || body[i + 1] != '\'') return std::nullopt;
        ++i;
      }
      out += body[i];
    }
    return Value(std::move(out));
  }
  // A text field takes only a quoted value.
  if (f.IsText()) return std::nullopt;
  std::size_t i = v.front() == '-' || v.front() == '+' ? 1 : 0;
  // At most ten digits after the sign keep n below 10^10, well inside int64_t; a lone sign gives
  // nullopt. -42 reads digits 4 and 2 into n = 42, then negates it.
  if (i == v.size() || v.size() - i > 10) return std::nullopt;
  int64_t n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return std::nullopt;
    n = n * 10 + (v[i] - '0');
  }
  return Value(v.front() == '-' ? -n : n);
}

// Resets a statement when it goes, so that it holds no lock on the file.
class Resetting {
 public:
  // Declared after the bindings and before the first step, so every way out of the block, the
  // break at n rows included, resets the statement before the turn lock is released.
  explicit Resetting(sqlite3_stmt* st) : st_(st) {}
  ~Resetting() { sqlite3_reset(st_); }
  Resetting(const Resetting&) = delete;
  Resetting& operator=(const Resetting&) = delete;

 private:
  sqlite3_stmt* st_;
};

}  // namespace

// Reads an order text: comma-separated field names, each with an optional + or - (descending),
// optionally wrapped in UPPER( ) to compare case-blind. "-UPPER(Name), Id" gives Name descending
// and case-blind, then Id ascending. A blank text gives an empty list; an unknown field gives
// nullopt.
std::optional<std::vector<OrderItem>> ParseOrderText(const FileDecl& decl, std::string_view text) {
  std::vector<OrderItem> items;
  if (Trim(text).empty()) return items;
  for (std::string_view part : Split(text, ',')) {
    part = Trim(part);
    OrderItem item;
    if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
      item.descending = part.front() == '-';
      part = Trim(part.substr(1));
    }
    const std::string up = text::UpperAscii(part);
    if (up.starts_with("UPPER(") && up.ends_with(")")) {
      // Cuts "UPPER(" (6 characters) and the closing parenthesis from the original text;
      // part.size() - 7 is what lies between them.
      part = part.substr(6, part.size() - 7);
      item.noCase = true;
    }
    item.field = FieldByName(decl, part);
    if (item.field < 0) return std::nullopt;
    // UPPER of a number, date or time is the value itself.
    if (!decl.fields[static_cast<std::size_t>(item.field)].IsText()) item.noCase = false;
    items.push_back(item);
  }
  return items;
}

// Reads a filter text: terms joined by AND, each field = value, split at the first '='. "Kind =
// 'A' and Count = 3" gives two terms. A blank text gives no terms; a term without '=', with an
// unknown field or with a value that does not fit its field gives nullopt for the whole text.
std::optional<std::vector<FilterTerm>> ParseFilterText(const FileDecl& decl, std::string_view text) {
  std::vector<FilterTerm> terms;
  if (Trim(text).empty()) return terms;
  for (std::string_view part : SplitAnd(text)) {
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    FilterTerm t;
    t.field = FieldByName(decl, part.substr(0, eq));
    if (t.field < 0) return std::nullopt;
    auto v = ParseValue(decl.fields[static_cast<std::size_t>(t.field)], part.substr(eq + 1));
    if (!v) return std::nullopt;
    t.value = std::move(*v);
    terms.push_back(std::move(t));
  }
  return terms;
}

RecordQuery::RecordQuery(RecordFile& file) : file_(file) {}
RecordQuery::~RecordQuery() = default;

int RecordQuery::SetKey(int key) {
  // key counts from 0 in the declaration; an out-of-range key fails with InvalidIndexString and
  // leaves the order in force unchanged.
  if (key < 0 || key >= static_cast<int>(file_.decl_.keys.size())) return file_.Fail(InvalidIndexString);
  key_ = key;
  // Dropping the items lets Comparisons read the key's fields.
  order_.clear();
  return file_.Ok();
}

int RecordQuery::SetOrder(std::vector<OrderItem> items) {
  // key_ = -1 makes Comparisons use the items; an empty list leaves rowid alone, which is file
  // order.
  key_ = -1;
  order_ = std::move(items);
  return file_.Ok();
}

int RecordQuery::SetOrder(std::string_view text) {
  auto items = ParseOrderText(file_.decl_, text);
  // A text that does not parse fails before SetOrder runs, so the order in force stays; SetFilter
  // below treats the filter the same way.
  if (!items) return file_.Fail(InvalidIndexString, std::string(text));
  return SetOrder(std::move(*items));
}

int RecordQuery::SetFilter(std::vector<FilterTerm> terms) {
  filter_ = std::move(terms);
  return file_.Ok();
}

int RecordQuery::SetFilter(std::string_view text) {
  auto terms = ParseFilterText(file_.decl_, text);
  if (!terms) return file_.Fail(InvalidIndexString, std::string(text));
  return SetFilter(std::move(*terms));
}

// The view's sort columns in order, ending with rowid (field -1, ascending), so no two records
// compare equal and a position names one record. A key's field compares through the Czech
// collation only when the key is case-blind and the field is text.
std::vector<RecordQuery::Cmp> RecordQuery::Comparisons() const {
  std::vector<Cmp> out;
  const FileDecl& d = file_.decl_;
  if (key_ >= 0) {
    const KeyDecl& k = d.keys[static_cast<std::size_t>(key_)];
    for (int f : k.fields) out.push_back({f, false, k.noCase && d.fields[static_cast<std::size_t>(f)].IsText()});
  } else {
    for (const OrderItem& o : order_) out.push_back({o.field, o.descending, o.noCase});
  }
  // The code below relies on this last entry: cmps.size() - 1 counts the real items, and the final
  // comparison is the rowid.
  out.push_back({-1, false, false});
  return out;
}

namespace {

// The SQL of one comparison column: rowid for field -1, else the quoted name, with the Czech
// collation appended for a case-blind comparison.
std::string Expr(const FileDecl& d, int field, bool noCase) {
  if (field < 0) return "rowid";
  return Quoted(d.fields[static_cast<std::size_t>(field)].name) + (noCase ? kNoCase : "");
}

}  // namespace

// Appends the view's WHERE conditions to sql in this order: the key's condition, the filter terms,
// then the extra terms (FindWhere's). Each condition pushes its bound values in the same order as
// its '?' marks; extra may be null.
void RecordQuery::AddWhere(Sql& sql, const std::vector<FilterTerm>* extra) const {
  if (key_ >= 0) {
    // Adds the file's condition for the key (OptionalFilter), when it gives one.
    AddOptional(sql, key_);
    // Said as a range as well, so that an index searched by an equal value
    // before the field starts at the first value the key holds instead of
    // stepping over the empty ones (no stored byte, date or time is below 0).
    const KeyDecl& k = file_.decl_.keys[static_cast<std::size_t>(key_)];
    const FieldDecl& f = file_.decl_.fields[static_cast<std::size_t>(k.fields.front())];
    if (k.optional && k.fields.size() == 1 &&
        (f.type == FieldType::Byte || f.type == FieldType::Date || f.type == FieldType::Time))
      sql.And(Quoted(f.name) + " > 0");
  }
  for (const auto* list : {&filter_, extra}) {
    if (list == nullptr) continue;
    for (const FilterTerm& t : *list) {
      // The term's value is bound in stored form (ToColumn), the form the column holds.
      const Value column = file_.ToColumn(t.field, t.value);
      sql.And(Quoted(file_.decl_.fields[static_cast<std::size_t>(t.field)].name) + " = ?");
      sql.binds.push_back(column);
      // A stored number 0 is the empty value, so no optional key's condition is implied;
      // AddImplied itself passes over an empty text.
      if (const auto* n = std::get_if<int64_t>(&column); n == nullptr || *n != 0) AddImplied(sql, t.field, column);
    }
  }
}

// sql.keys lists the keys whose condition is already in the statement, so a key reached through
// both the order and a term is added once.
void RecordQuery::AddOptional(Sql& sql, int key) const {
  for (int k : sql.keys)
    if (k == key) return;
  sql.keys.push_back(key);
  if (std::string f = file_.OptionalFilter(key); !f.empty()) sql.And(std::move(f));
}

// A query that holds only records whose `field` is this non-empty stored
// value or beyond it holds no record an optional key on the field leaves
// out: saying so lets the engine use that key's index.
void RecordQuery::AddImplied(Sql& sql, int field, const Value& column) const {
  if (const auto* t = std::get_if<std::string>(&column); t != nullptr && t->empty()) return;
  for (std::size_t k = 0; k < file_.decl_.keys.size(); ++k) {
    const KeyDecl& key = file_.decl_.keys[k];
    if (!key.optional) continue;
    for (int f : key.fields)
      if (f == field) AddOptional(sql, static_cast<int>(k));
  }
}

// Adds the seek condition for a page that starts past pos in the view's order (at pos when
// inclusive), or before it when backward. op gives < where exactly one of "descending item" and
// "backward read" holds. With order Name then rowid, pos ("B", 7), forward and exclusive, it adds
// Name >= ? AND (Name > ? OR (Name = ? AND rowid > ?)), bound to B, B, B, 7.
void RecordQuery::AddBeyond(Sql& sql, const ViewPosition& pos, bool inclusive, bool backward) const {
  const std::vector<Cmp> cmps = Comparisons();
  const FileDecl& d = file_.decl_;
  auto value = [&](std::size_t i) -> Value {
    // The last comparison takes the position's rowid; an item beyond pos.values binds 0.
    return i + 1 == cmps.size() ? Value(pos.row) : (i < pos.values.size() ? pos.values[i] : Value(int64_t{0}));
  };
  auto op = [&](std::size_t i) { return std::string(cmps[i].descending != backward ? " <" : " >"); };
  std::string cond;
  std::vector<Value> binds;
  // (c0 > v0 OR (c0 = v0 AND (c1 > v1 OR (c1 = v1 AND ... rowid > r))))
  for (std::size_t i = 0; i < cmps.size(); ++i) {
    const std::string e = Expr(d, cmps[i].field, cmps[i].noCase);
    if (i + 1 == cmps.size()) {
      // Only the final rowid test takes = when inclusive, so an inclusive read starts at pos's own
      // record.
      cond += e + op(i) + (inclusive ? "= ?" : " ?");
      binds.push_back(value(i));
    } else {
      cond += "(" + e + op(i) + " ? OR (" + e + " = ? AND ";
      binds.push_back(value(i));
      binds.push_back(value(i));
    }
  }
  // Closes the two parentheses that each earlier item opened.
  for (std::size_t i = 0; i + 1 < cmps.size(); ++i) cond += "))";
  // The first value bounds the search, so that an index on it is used.
  if (cmps.size() > 1) {
    cond = Expr(d, cmps[0].field, cmps[0].noCase) + op(0) + "= ? AND (" + cond + ")";
    // The prefix's value goes first among the binds, matching its '?' at the front of the
    // condition.
    binds.insert(binds.begin(), value(0));
  }
  sql.And(std::move(cond));
  sql.binds.insert(sql.binds.end(), binds.begin(), binds.end());
  // Only an upward first item gets a lower bound, which may let an optional key's condition be
  // implied, as AddImplied does for terms.
  if (cmps.size() > 1 && op(0) == " >") AddLowerBound(sql, cmps[0].field, value(0));
}

// Records at or above a stored value: above the empty value when it is a
// positive number or a text.
void RecordQuery::AddLowerBound(Sql& sql, int field, const Value& column) const {
  // A stored number at or below 0 is not above the empty value, so nothing is implied; a text goes
  // on to AddImplied, which passes over an empty one.
  if (const auto* n = std::get_if<int64_t>(&column); n != nullptr && *n <= 0) return;
  AddImplied(sql, field, column);
}

// Lists every comparison, rowid included, each with DESC when its direction and backward differ. A
// backward read of Name ascending gives ORDER BY Name DESC, rowid DESC, so LIMIT takes the records
// nearest the position.
std::string RecordQuery::OrderBy(bool backward) const {
  std::string s = " ORDER BY ";
  const std::vector<Cmp> cmps = Comparisons();
  for (std::size_t i = 0; i < cmps.size(); ++i)
    s += (i ? ", " : "") + Expr(file_.decl_, cmps[i].field, cmps[i].noCase) +
         (cmps[i].descending != backward ? " DESC" : "");
  return s;
}

// Runs sql and reads up to n rows. With count set it only stores column 0 (a COUNT statement's
// single row); otherwise it builds each row's position and record. Returns 0, or the mapped SQLite
// error.
int RecordQuery::Run(Sql& sql, int n, const Each* each, int64_t* count) {
  RecordFile& f = file_;
  if (!f.db_) return f.Fail(FileNotOpen);
  // The page is collected first and handed out after the file's turn is
  // given back, so that `each` may use the file itself.
  std::vector<std::pair<ViewPosition, std::vector<Value>>> page;
  const std::vector<Cmp> cmps = Comparisons();
  int rc;
  {
    std::lock_guard turn(*f.turn_);
    sqlite3_stmt* st = f.Cached(sql.text);
    if (!st) return f.Fail(f.MapSqlite(sqlite3_errcode(f.db_)), sqlite3_errmsg(f.db_));
    // Placeholders are numbered from 1, in the order the conditions pushed their values.
    for (std::size_t i = 0; i < sql.binds.size(); ++i) f.BindField(st, static_cast<int>(i) + 1, -1, sql.binds[i]);
    Resetting resetting(st);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (count != nullptr) {
        *count = sqlite3_column_int64(st, 0);
        continue;
      }
      ViewPosition pos;
      // Column 0 is the rowid, and field f is read from column f + 1, so the column list must
      // follow the declaration order after it.
      pos.row = sqlite3_column_int64(st, 0);
      for (std::size_t i = 0; i + 1 < cmps.size(); ++i) {
        const int col = cmps[i].field + 1;
        if (sqlite3_column_type(st, col) == SQLITE_TEXT) {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
          pos.values.emplace_back(std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col))));
        } else {
          pos.values.emplace_back(static_cast<int64_t>(sqlite3_column_int64(st, col)));
        }
      }
      // ReadRow fills the file's buffer from this row; the field values are copied out at once
      // because the next row's ReadRow overwrites the buffer.
      f.ReadRow(st);
      std::vector<Value> record;
      for (const FieldDecl& fd : f.decl_.fields) record.push_back(fd.get(f.buf_));
      page.emplace_back(std::move(pos), std::move(record));
      // Stops at n rows even where the statement has no LIMIT, as in Find and ReadPlaces.
      if (static_cast<int>(page.size()) >= n) break;
    }
  }
  // After the break at n rows rc is still SQLITE_ROW, which is not an error.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return f.Fail(f.MapSqlite(rc));
  f.Ok();
  if (each == nullptr) return 0;
  for (auto& [pos, record] : page) {
    // Each record is put back into the file's buffer just before its callback, so the callback
    // finds that record there.
    for (std::size_t i = 0; i < record.size(); ++i) f.decl_.fields[i].set(f.buf_, record[i]);
    (*each)(pos);
  }
  return 0;
}

namespace {
constexpr const char* kSelect = "SELECT rowid, ";

// Whether a text column (and so every index on it) compares through the
// Czech collation: it does when a case-blind key holds it.
bool ColumnNoCase(const FileDecl& d, int field) {
  for (const KeyDecl& k : d.keys)
    for (int kf : k.fields)
      if (kf == field && k.noCase) return true;
  return false;
}

// Two stored values as the statement's ORDER BY compares them.
int CompareColumn(const Value& a, const Value& b, bool czech) {
  // Returns -1, 0 or 1; numbers and texts compare by kind before value, so 5 comes before "A".
  const auto* na = std::get_if<int64_t>(&a);
  const auto* nb = std::get_if<int64_t>(&b);
  if (na != nullptr && nb != nullptr) return *na < *nb ? -1 : *na > *nb ? 1 : 0;
  // SQLite puts numbers before texts.
  if (na != nullptr || nb != nullptr) return na != nullptr ? -1 : 1;
  const std::string& ta = std::get<std::string>(a);
  const std::string& tb = std::get<std::string>(b);
  // Texts of a case-blind column compare by the Czech collation, others byte by byte.
  if (czech) return text::CompareCzNoCase(ta, tb);
  const int c = ta.compare(tb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
}  // namespace

// Reads up to n records of the view, starting from `from` (null: the view's start, or its end when
// backward), and calls each with the record's position, the record being in the file's buffer.
// Indexed views read through sorted_; others through a statement that seeks past from.
int RecordQuery::Read(const ViewPosition* from, bool inclusive, bool backward, int n, const Each& each) {
  if (n <= 0) return file_.Ok();
  if (Indexed()) {
    if (const int rc = Renew(); rc != 0) return rc;
    int64_t at = backward ? static_cast<int64_t>(sorted_.rows.size()) - 1 : 0;
    if (from != nullptr) {
      // Going up from the first record not before it (after it unless
      // inclusive); going down from the last one before it (at or before).
      const int64_t bound = Bound(*from, backward == inclusive, SIZE_MAX);
      // -1 means Bound failed; that failure's error is returned.
      if (bound < 0) return LastError();
      at = backward ? bound - 1 : bound;
    }
    return ReadPlaces(at, backward, n, each);
  }
  Sql sql(kSelect + file_.ColumnList() + " FROM records");
  AddWhere(sql, nullptr);
  if (from != nullptr) AddBeyond(sql, *from, inclusive, backward);
  sql.text += OrderBy(backward) + " LIMIT " + std::to_string(n);
  return Run(sql, n, &each, nullptr);
}

// Reads up to n records starting at the first whose first order value is at or beyond bound, a
// stored value; for a descending first item, "beyond" means at or below it.
int RecordQuery::ReadFromColumn(const Value& bound, int n, const Each& each) {
  const std::vector<Cmp> cmps = Comparisons();
  if (Indexed()) {
    if (const int rc = Renew(); rc != 0) return rc;
    ViewPosition at;
    at.values.push_back(bound);
    // items = 1 compares only the first value, so with first values [A, B, B, C] and bound B the
    // read starts at index 1, the first B.
    const int64_t from = Bound(at, false, 1);
    if (from < 0) return LastError();
    return ReadPlaces(from, false, n, each);
  }
  Sql sql(kSelect + file_.ColumnList() + " FROM records");
  AddWhere(sql, nullptr);
  sql.And(Expr(file_.decl_, cmps[0].field, cmps[0].noCase) + (cmps[0].descending ? " <= ?" : " >= ?"));
  sql.binds.push_back(bound);
  if (!cmps[0].descending) AddLowerBound(sql, cmps[0].field, bound);
  sql.text += OrderBy(false) + " LIMIT " + std::to_string(n);
  return Run(sql, n, &each, nullptr);
}

// value is taken as the record holds it and converted to stored form before the comparison; a view
// in file order (rowid alone) is read from its start.
int RecordQuery::ReadFrom(const Value& value, int n, const Each& each) {
  if (n <= 0) return file_.Ok();
  const std::vector<Cmp> cmps = Comparisons();
  if (cmps.size() < 2) return Read(nullptr, false, false, n, each);
  return ReadFromColumn(file_.ToColumn(cmps[0].field, value), n, each);
}

int RecordQuery::ReadAt(int64_t skip, int n, const Each& each) {
  if (n <= 0) return file_.Ok();
  // A negative skip counts as 0; a statement view steps over the skipped rows with OFFSET.
  skip = std::max<int64_t>(skip, 0);
  if (Indexed()) {
    if (const int rc = Renew(); rc != 0) return rc;
    return ReadPlaces(skip, false, n, each);
  }
  Sql sql(kSelect + file_.ColumnList() + " FROM records");
  AddWhere(sql, nullptr);
  sql.text += OrderBy(false) + " LIMIT " + std::to_string(n) + " OFFSET " + std::to_string(skip);
  return Run(sql, n, &each, nullptr);
}

// The view position of the record at file place row; RecordNotAvailable when the record is gone or
// the view's conditions leave it out.
int RecordQuery::Find(int64_t row, ViewPosition& pos) {
  Sql sql(kSelect + file_.ColumnList() + " FROM records");
  AddWhere(sql, nullptr);
  sql.And("rowid = ?");
  sql.binds.emplace_back(row);
  bool found = false;
  const Each take = [&](const ViewPosition& p) {
    pos = p;
    found = true;
  };
  if (const int rc = Run(sql, 1, &take, nullptr); rc != 0) return rc;
  return found ? 0 : file_.Fail(RecordNotAvailable);
}

int RecordQuery::FindWhere(const std::vector<FilterTerm>& terms, ViewPosition& pos) {
  Sql sql(kSelect + file_.ColumnList() + " FROM records");
  // terms narrow the view for this one search only; the first match in the view's order is taken.
  AddWhere(sql, &terms);
  sql.text += OrderBy(false) + " LIMIT 1";
  bool found = false;
  const Each take = [&](const ViewPosition& p) {
    pos = p;
    found = true;
  };
  if (const int rc = Run(sql, 1, &take, nullptr); rc != 0) return rc;
  return found ? 0 : file_.Fail(RecordNotAvailable);
}

// The records of the view (before a position), counting no further than
// `limit` when it is not negative.
int64_t RecordQuery::CountWhere(const ViewPosition* before, int64_t limit) {
  // With a limit, the inner statement selects 1 per record up to the limit and the outer statement
  // counts them, so counting a large view stops early; a limit of kExactCount + 1 is enough to
  // tell "more than kExactCount".
  Sql inner(limit >= 0 ? "SELECT 1 FROM records" : "SELECT COUNT(*) FROM records");
  AddWhere(inner, nullptr);
  // The records before pos are those the backward, exclusive seek condition admits.
  if (before != nullptr) AddBeyond(inner, *before, false, true);
  Sql sql(limit >= 0 ? "SELECT COUNT(*) FROM (" + inner.text + " LIMIT " + std::to_string(limit) + ")" : inner.text);
  sql.binds = std::move(inner.binds);
  int64_t n = -1;
  return Run(sql, 1, nullptr, &n) == 0 ? n : -1;
}

int64_t RecordQuery::Count() {
  if (Indexed()) return Renew() == 0 ? static_cast<int64_t>(sorted_.rows.size()) : -1;
  return CountWhere(nullptr, -1);
}

int64_t RecordQuery::CountBefore(const ViewPosition& pos) {
  // For an indexed view, the count before pos is its index in sorted_; -1 on failure.
  if (Indexed()) return Renew() == 0 ? Bound(pos, false, SIZE_MAX) : -1;
  return CountWhere(&pos, -1);
}

// --- the sorted index of an order text's view

int RecordQuery::Renew() {
  // Brings sorted_ up to date with the file, the order items and the filter, rebuilding it only
  // when one of the three differs from when it was built.
  RecordFile& f = file_;
  if (!f.db_) return f.Fail(FileNotOpen);
  const RecordFile::Mark mark = [&] {
    std::lock_guard turn(*f.turn_);
    // The change mark is read under the turn lock, like every statement.
    return f.ChangeMark();
  }();
  if (sorted_.valid && sorted_.mark == mark && sorted_.order == order_ && sorted_.filter == filter_) return f.Ok();
  sorted_.valid = false;
  // Swapping with empty vectors frees their memory before the rebuild; on failure no rows are left
  // and valid stays false, so the next call builds again.
  std::vector<int64_t>().swap(sorted_.rows);
  std::vector<std::pair<int64_t, int64_t>>().swap(sorted_.places);
  const int key = OrderKey();
  // Builds the list one of three ways: through a one-field optional key's index when OrderKey
  // finds one, by a sort here for a Czech text order, or by SQLite's ORDER BY.
  const int rc = key >= 0 ? ReadThroughKey(key) : CzechOrder() ? SortInMemory() : SortInStatement();
  if (rc != 0) {
    std::vector<int64_t>().swap(sorted_.rows);
    return rc;
  }
  // places pairs each rowid with its index, sorted by rowid, so that Bound can find a record by
  // its file place: rows [30, 10, 20] give (10, 1), (20, 2), (30, 0).
  sorted_.places.reserve(sorted_.rows.size());
  for (std::size_t i = 0; i < sorted_.rows.size(); ++i)
    sorted_.places.emplace_back(sorted_.rows[i], static_cast<int64_t>(i));
  std::sort(sorted_.places.begin(), sorted_.places.end());
  sorted_.mark = mark;
  sorted_.order = order_;
  sorted_.filter = filter_;
  sorted_.valid = true;
  return f.Ok();
}

// The records the key holds, read in the index's order (only the records
// of equal values are sorted), and the empty ones apart, which the key
// leaves out (they come first going up, last going down).
int RecordQuery::ReadThroughKey(int key) {
  RecordFile& f = file_;
  std::vector<Sql> parts;
  for (const bool empty : {false, true}) {
    // INDEXED BY names the key's index, so that SQLite walks it.
    Sql sql(!empty ? "SELECT rowid FROM records INDEXED BY " + Quoted(f.decl_.keys[static_cast<std::size_t>(key)].name)
                   : std::string("SELECT rowid FROM records"));
    AddWhere(sql, nullptr);
    // The second part is every record the key's condition refuses.
    if (empty)
      sql.And("NOT " + f.OptionalFilter(key));
    else
      AddOptional(sql, key);
    sql.text += OrderBy(false);
    parts.push_back(std::move(sql));
  }
  if (!order_.front().descending) std::swap(parts[0], parts[1]);
  for (Sql& sql : parts)
    if (const int rc = CollectRows(sql); rc != 0) return rc;
  return 0;
}

// SQLite's sort, for orders of numbers, dates, times and texts compared as
// stored.
int RecordQuery::SortInStatement() {
  Sql sql("SELECT rowid FROM records");
  AddWhere(sql, nullptr);
  sql.text += OrderBy(false);
  return CollectRows(sql);
}

int RecordQuery::CollectRows(Sql& sql) {
  return StepAll(sql, [&](sqlite3_stmt* st) { sorted_.rows.push_back(sqlite3_column_int64(st, 0)); });
}

// Runs sql to its end under the turn lock and passes each result row to row; 0 when it completes,
// else the mapped SQLite error. Unlike Run it keeps no page and restores no buffer.
int RecordQuery::StepAll(Sql& sql, const std::function<void(sqlite3_stmt*)>& row) {
  RecordFile& f = file_;
  std::lock_guard turn(*f.turn_);
  sqlite3_stmt* st = f.Cached(sql.text);
  if (!st) return f.Fail(f.MapSqlite(sqlite3_errcode(f.db_)), sqlite3_errmsg(f.db_));
  for (std::size_t i = 0; i < sql.binds.size(); ++i) f.BindField(st, static_cast<int>(i) + 1, -1, sql.binds[i]);
  Resetting resetting(st);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
  return rc == SQLITE_DONE ? 0 : f.Fail(f.MapSqlite(rc));
}

// One pass over the view's records, then a sort here, for an order with a
// text in Czech order: compared by its sort key (text::CzNoCaseKey) it is
// far quicker to sort than through the collation, which SQLite's sort calls
// some twenty times per record.
int RecordQuery::SortInMemory() {
  RecordFile& f = file_;
  const std::vector<Cmp> cmps = Comparisons();
  const std::size_t items = cmps.size() - 1;
  Sql sql("SELECT rowid");
  // Raw columns, with no collation: the Czech order comes from the sort keys made below.
  for (std::size_t i = 0; i < items; ++i) sql.text += ", " + Expr(f.decl_, cmps[i].field, false);
  sql.text += " FROM records";
  AddWhere(sql, nullptr);
  // Per item, the records' values: numbers, or texts as they compare.
  std::vector<std::vector<int64_t>> numbers(items);
  std::vector<std::vector<std::string>> texts(items);
  std::vector<bool> czech(items);
  for (std::size_t i = 0; i < items; ++i) {
    const FieldDecl& fd = f.decl_.fields[static_cast<std::size_t>(cmps[i].field)];
    // A text item sorts in Czech order when it is case-blind or when a case-blind key holds its
    // column, matching how that column's indexes compare.
    czech[i] = fd.IsText() && (cmps[i].noCase || ColumnNoCase(f.decl_, cmps[i].field));
  }
  std::vector<int64_t> rows;
  const int rc = StepAll(sql, [&](sqlite3_stmt* st) {
    rows.push_back(sqlite3_column_int64(st, 0));
    for (std::size_t i = 0; i < items; ++i) {
      const int col = static_cast<int>(i) + 1;
      if (f.decl_.fields[static_cast<std::size_t>(cmps[i].field)].IsText()) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        const std::string_view v(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
        texts[i].push_back(czech[i] ? text::CzNoCaseKey(v) : std::string(v));
      } else {
        numbers[i].push_back(sqlite3_column_int64(st, col));
      }
    }
  });
  if (rc != 0) return rc;
  // at is a permutation of the rows read; sorting it leaves the parallel value vectors in place.
  std::vector<uint32_t> at(rows.size());
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = static_cast<uint32_t>(i);
  std::sort(at.begin(), at.end(), [&](uint32_t a, uint32_t b) {
    for (std::size_t i = 0; i < items; ++i) {
      int c;
      // texts[i] is filled only for a text item, so a non-empty vector marks the item as text.
      if (!texts[i].empty()) {
        c = texts[i][a].compare(texts[i][b]);
      } else {
        const int64_t x = numbers[i][a], y = numbers[i][b];
        c = x < y ? -1 : x > y ? 1 : 0;
      }
      // Descending items reverse the comparison; records equal on every item fall back to rowid
      // ascending, like the statement's final ORDER BY item.
      if (c != 0) return cmps[i].descending ? c > 0 : c < 0;
    }
    return rows[a] < rows[b];
  });
  sorted_.rows.reserve(rows.size());
  for (const uint32_t i : at) sorted_.rows.push_back(rows[i]);
  return 0;
}

// True when any order item is a text compared in Czech order, which sends Renew to SortInMemory.
bool RecordQuery::CzechOrder() const {
  const FileDecl& d = file_.decl_;
  for (const OrderItem& o : order_)
    if (d.fields[static_cast<std::size_t>(o.field)].IsText() && (o.noCase || ColumnNoCase(d, o.field))) return true;
  return false;
}

int RecordQuery::OrderKey() const {
  // Only an index that holds all the statement reads (the value and the
  // rowid) is quicker than a sort: a filter or a further item would look up
  // every record in the index's order, which costs more than the sort.
  if (order_.size() != 1 || !filter_.empty()) return -1;
  const FileDecl& d = file_.decl_;
  const OrderItem& first = order_.front();
  const FieldDecl& f = d.fields[static_cast<std::size_t>(first.field)];
  // The empty value (blank text, 0) must be the lowest: not so for a Long
  // (negative numbers) or a CString (kept with its blanks, which compare
  // as empty).
  if (f.type != FieldType::Byte && f.type != FieldType::Date && f.type != FieldType::Time &&
      f.type != FieldType::String)
    return -1;
  // The index compares text through the column's collation.
  if (f.IsText() && first.noCase && !ColumnNoCase(d, first.field)) return -1;
  // The key must be optional and hold exactly this one field.
  for (std::size_t k = 0; k < d.keys.size(); ++k)
    if (d.keys[k].optional && d.keys[k].fields == std::vector<int>{first.field}) return static_cast<int>(k);
  return -1;
}

// Reads the order values of the record at file place row, without the view's filter; false when
// the record is gone or the statement cannot be prepared. Text columns are read as text and all
// others as integers.
bool RecordQuery::ValuesOf(int64_t row, std::vector<Value>& values) {
  RecordFile& f = file_;
  const std::vector<Cmp> cmps = Comparisons();
  std::string sql = "SELECT rowid";
  for (std::size_t i = 0; i + 1 < cmps.size(); ++i)
    sql += ", " + Quoted(f.decl_.fields[static_cast<std::size_t>(cmps[i].field)].name);
  sql += " FROM records WHERE rowid = ?";
  std::lock_guard turn(*f.turn_);
  sqlite3_stmt* st = f.Cached(sql);
  if (!st) return false;
  sqlite3_bind_int64(st, 1, row);
  Resetting resetting(st);
  if (sqlite3_step(st) != SQLITE_ROW) return false;
  values.clear();
  for (std::size_t i = 0; i + 1 < cmps.size(); ++i) {
    const int col = static_cast<int>(i) + 1;
    if (sqlite3_column_type(st, col) == SQLITE_TEXT) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      values.emplace_back(std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col))));
    } else {
      values.emplace_back(static_cast<int64_t>(sqlite3_column_int64(st, col)));
    }
  }
  return true;
}

// Compares the record at index at of sorted_ with pos over the first items order values: negative
// when it comes before pos in the view, positive after it. When items stops short of the rowid,
// equal values give 0; otherwise the rowids decide. nullopt when the record is gone.
std::optional<int> RecordQuery::CompareAt(int64_t at, const ViewPosition& pos, std::size_t items) {
  const int64_t row = sorted_.rows[static_cast<std::size_t>(at)];
  std::vector<Value> values;
  if (!ValuesOf(row, values)) return std::nullopt;
  const std::vector<Cmp> cmps = Comparisons();
  const FileDecl& d = file_.decl_;
  for (std::size_t i = 0; i + 1 < cmps.size() && i < items; ++i) {
    // A value that pos does not hold compares as 0.
    const Value theirs = i < pos.values.size() ? pos.values[i] : Value(int64_t{0});
    const bool czech = cmps[i].noCase || ColumnNoCase(d, cmps[i].field);
    const int c = CompareColumn(values[i], theirs, czech);
    // A descending item flips the sign, so the result follows the view's order.
    if (c != 0) return cmps[i].descending ? -c : c;
  }
  if (items < cmps.size()) return 0;
  return row < pos.row ? -1 : row > pos.row ? 1 : 0;
}

// The index in sorted_ of the first record not before pos (after false) or after it (after true),
// comparing the first items values; SIZE_MAX compares every value and the rowid. -1 on failure.
int64_t RecordQuery::Bound(const ViewPosition& pos, bool after, std::size_t items) {
  // The position's own record, still where the position says: found by
  // its file place.
  const auto found = std::lower_bound(sorted_.places.begin(), sorted_.places.end(), std::make_pair(pos.row, int64_t{-1}));
  // The shortcut needs the full comparison, since only then does pos name one record.
  if (items >= Comparisons().size() && found != sorted_.places.end() && found->first == pos.row) {
    const std::optional<int> c = CompareAt(found->second, pos, items);
    if (c && *c == 0) {
      file_.Ok();
      return after ? found->second + 1 : found->second;
    }
  }
  // A binary search; if a record turns out to be gone, sorted_ is rebuilt and the search runs
  // again, at most three times in all.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int64_t low = 0, high = static_cast<int64_t>(sorted_.rows.size());
    bool gone = false;
    while (low < high) {
      const int64_t mid = low + (high - low) / 2;
      const std::optional<int> c = CompareAt(mid, pos, items);
      if (!c) {
        gone = true;
        break;
      }
      // With after set, equal records go left too, so low ends past them: values [A, B, B, C] with
      // pos B and items 1 give 1 without after and 3 with it.
      if (*c < 0 || (after && *c == 0))
        low = mid + 1;
      else
        high = mid;
    }
    if (!gone) {
      file_.Ok();
      return low;
    }
    // Another process changed the file meanwhile.
    sorted_.valid = false;
    if (const int rc = Renew(); rc != 0) return -1;
  }
  file_.Fail(RecordNotAvailable);
  return -1;
}

// Reads the records at places from, from + 1, and so on (downward when backward) until n have come
// or the list ends. left counts only records that came, so with n = 2 and the record at from gone,
// places from + 1 and from + 2 are read.
int RecordQuery::ReadPlaces(int64_t from, bool backward, int n, const Each& each) {
  const int64_t size = static_cast<int64_t>(sorted_.rows.size());
  int left = n;
  const Each counted = [&](const ViewPosition& pos) {
    --left;
    each(pos);
  };
  const std::string text = kSelect + file_.ColumnList() + " FROM records WHERE rowid = ?";
  for (int64_t at = from; left > 0 && at >= 0 && at < size; at += backward ? -1 : 1) {
    // A record gone since the index was made is passed over.
    Sql sql(text);
    sql.binds.emplace_back(sorted_.rows[static_cast<std::size_t>(at)]);
    if (const int rc = Run(sql, 1, &counted, nullptr); rc != 0) return rc;
  }
  return file_.Ok();
}

// --- the scroll bar

int RecordQuery::Place(const ViewPosition* first, int rows, Thumb& out) {
  // Fills out for a page of rows rows whose first record is first (null: the view's start). An
  // indexed view, or one of at most kExactCount records, gets exact counts; a larger one gets the
  // scale kThumbScale and an estimate of before.
  out = Thumb{};
  if (Indexed()) {
    if (const int rc = Renew(); rc != 0) return rc;
    out.records = static_cast<int64_t>(sorted_.rows.size());
    out.before = first != nullptr ? Bound(*first, false, SIZE_MAX) : 0;
    return out.before < 0 ? LastError() : file_.Ok();
  }
  // Counts no further than kExactCount + 1, enough to tell whether the view is small.
  const int64_t records = CountWhere(nullptr, kExactCount + 1);
  if (records < 0) return LastError();
  if (records <= kExactCount) {
    out.records = records;
    out.before = first != nullptr ? CountWhere(first, -1) : 0;
    return out.before < 0 ? LastError() : file_.Ok();
  }
  out.exact = false;
  out.records = kThumbScale;
  if (first == nullptr) return file_.Ok();
  Value low, high;
  if (!Ends(low, high)) return LastError();
  // The page's first order value, or its rowid in file order.
  const Value v = Comparisons().front().field < 0 ? Value(first->row) : first->values.front();
  const double share = Share(v, low, high);
  // The share scales over kThumbScale - rows, so the last value puts the thumb where a full page
  // still fits: share 0.5 with rows 10 gives before = (kThumbScale - 10) / 2, rounded.
  out.before = std::clamp<int64_t>(static_cast<int64_t>(share * static_cast<double>(kThumbScale - rows) + 0.5), 0,
                                   std::max<int64_t>(kThumbScale - rows, 0));
  return file_.Ok();
}

int RecordQuery::ReadAtThumb(int64_t before, int rows, int n, const Each& each) {
  // The reverse of Place: reads n records for a thumb at before. A large statement view turns
  // before into a share, then into a first value (or a rowid) between the ends, and reads from
  // there; any other view skips exactly before records.
  if (n <= 0) return file_.Ok();
  if (!Indexed()) {
    const int64_t records = CountWhere(nullptr, kExactCount + 1);
    if (records < 0) return LastError();
    if (records > kExactCount) {
      Value low, high;
      if (!Ends(low, high)) return LastError();
      // A span of at least 1 keeps the division defined when rows fill the scale.
      const double span = static_cast<double>(std::max<int64_t>(kThumbScale - rows, 1));
      const double share = std::clamp(static_cast<double>(before) / span, 0.0, 1.0);
      const Value bound = Between(share, low, high);
      if (Comparisons().front().field >= 0) return ReadFromColumn(bound, n, each);
      ViewPosition at;
      at.row = std::get<int64_t>(bound);
      // In file order the value is a rowid, read inclusively from that place.
      return Read(&at, true, false, n, each);
    }
  }
  return ReadAt(before, n, each);
}

// The first order value (file place in file order) of the view's first and
// last records.
bool RecordQuery::Ends(Value& low, Value& high) {
  // Reads one record in each direction with LIMIT 1; an empty view fails with RecordNotAvailable.
  const bool byRow = Comparisons().front().field < 0;
  bool got = false;
  for (const bool last : {false, true}) {
    got = false;
    const Each take = [&](const ViewPosition& p) {
      (last ? high : low) = byRow ? Value(p.row) : p.values.front();
      got = true;
    };
    Sql sql(kSelect + file_.ColumnList() + " FROM records");
    AddWhere(sql, nullptr);
    sql.text += OrderBy(last) + " LIMIT 1";
    if (Run(sql, 1, &take, nullptr) != 0) return false;
    if (!got) {
      file_.Fail(RecordNotAvailable);
      return false;
    }
  }
  return true;
}

namespace {
// A stored number as a plain count (dates and times as standard dates and
// times, whose steps are even).
double Plain(const FieldDecl* f, int64_t v) {
  if (f != nullptr && f->type == FieldType::Date) return DateFromField(UnpackField(static_cast<uint32_t>(v)));
  if (f != nullptr && f->type == FieldType::Time) return TimeFromField(UnpackField(static_cast<uint32_t>(v)));
  return static_cast<double>(v);
}
}  // namespace

// Where v stands between low and high, from 0 to 1: low 100, high 300 and v 150 give 0.25; equal
// ends give 0.
double RecordQuery::Share(const Value& v, const Value& low, const Value& high) const {
  const int field = Comparisons().front().field;
  const FieldDecl* f = field >= 0 ? &file_.decl_.fields[static_cast<std::size_t>(field)] : nullptr;
  const auto* n = std::get_if<int64_t>(&v);
  const auto* lo = std::get_if<int64_t>(&low);
  const auto* hi = std::get_if<int64_t>(&high);
  if (n == nullptr || lo == nullptr || hi == nullptr) {
    // A text key: its ends, or between them.
    return v == low ? 0.0 : v == high ? 1.0 : 0.5;
  }
  const double a = Plain(f, *lo), b = Plain(f, *hi);
  return b <= a ? 0.0 : std::clamp((Plain(f, *n) - a) / (b - a), 0.0, 1.0);
}

// The inverse of Share, rounded to the nearest: share 0.25 between 100 and 300 gives 150. A date
// or time is converted back to its stored form.
Value RecordQuery::Between(double share, const Value& low, const Value& high) const {
  const int field = Comparisons().front().field;
  const FieldDecl* f = field >= 0 ? &file_.decl_.fields[static_cast<std::size_t>(field)] : nullptr;
  const auto* lo = std::get_if<int64_t>(&low);
  const auto* hi = std::get_if<int64_t>(&high);
  // Texts are not interpolated: high only at a share of 1, else low.
  if (lo == nullptr || hi == nullptr) return share >= 1.0 ? high : low;
  const double a = Plain(f, *lo), b = Plain(f, *hi);
  const auto x = static_cast<int64_t>(a + share * (b - a) + 0.5);
  if (f != nullptr && f->type == FieldType::Date) return static_cast<int64_t>(PackField(DateToField(static_cast<StdDate>(x))));
  if (f != nullptr && f->type == FieldType::Time) return static_cast<int64_t>(PackField(TimeToField(static_cast<StdTime>(x))));
  return x;
}

}  // namespace platform::rec
