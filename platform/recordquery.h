// Views of a record file: its records in a chosen order, through a filter,
// read a page at a time.
//
// A view reads through a RecordFile instance of its own (open; the records
// it reads land in that instance's buffer) and never moves that instance's
// own read position. Its order is either a key's (an optional key leaves out
// the records it does not hold) or a list of order items over declared
// fields, each ascending or descending and, for text, either as the field
// compares or without regard to case in Czech order; ties always break by
// file order. The filter is a list of "field = value" terms, all of which a
// record must meet.
//
// Order and filter texts are parsed against the file's declaration, never
// put into a statement: field names match without regard to case, values
// are bound as parameters.
//
//   order text    items separated by ",": "+F" or "-F" ascending or
//                 descending on the field F, "+UPPER(F)" / "-UPPER(F)" on a
//                 text field without regard to case ("+" may be left out)
//   filter text   terms "F=value" joined by " AND " (any case); the value a
//                 whole number (dates and times as standard dates and times)
//                 or a text in single quotes ('' for a quote)
//
// A record's place in a view (ViewPosition) is its order values as stored
// and its place in file order; pages are read forward or backward from such
// a place, so a page costs what it reads, not what lies before it:
//   - a key's order (and file order) reads through the key's index;
//   - an order text reads through a sorted index of the view kept in
//     memory (the records' file places in view order), made by one pass
//     over the file when first needed (a single item without a filter
//     through its field's optional key where it has one: the records the
//     key holds in its order, the empty ones apart; an order with a text
//     in Czech order sorted here by the texts' sort keys; any other by
//     SQLite's sort) and renewed only when the order, the filter or the
//     file has changed (another connection's commit, a write of this
//     instance, a new open); a place in it is found by file place or, for
//     a record that moved or left, by a binary search.
// The scroll bar's place (Place, ReadAtThumb) is exact for a view with an
// index in memory and for a small view; in a large view read through a
// key it is placed from the key's position, the first key value of the
// page between the view's lowest and highest, on a scale of kThumbScale.
//
// Every call returns 0 or a platform error code (platform/locale_texts.h)
// and leaves it as the thread's last error: 37 the file is not open, 76 an
// order or filter text that does not parse or names an unknown field, 33
// nothing found, other codes as the record file gives them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/recordfile.h"

struct sqlite3_stmt;

namespace platform::rec {

struct OrderItem {
  int field = 0;            // index into FileDecl::fields
  bool descending = false;
  bool noCase = false;      // UPPER(F): Czech order without regard to case
  bool operator==(const OrderItem&) const = default;
};

struct FilterTerm {
  int field = 0;
  Value value;              // as the record buffer holds it
  bool operator==(const FilterTerm&) const = default;
};

// Parsed texts; nullopt when a text does not parse or names an unknown
// field. UPPER of a number, date or time is the field itself. An empty or
// blank text gives no items.
std::optional<std::vector<OrderItem>> ParseOrderText(const FileDecl& decl, std::string_view text);
std::optional<std::vector<FilterTerm>> ParseFilterText(const FileDecl& decl, std::string_view text);

struct ViewPosition {
  std::vector<Value> values;  // the order fields' stored values
  int64_t row = 0;            // file order; 0 no position
  bool operator==(const ViewPosition&) const = default;
};

class RecordQuery {
 public:
  explicit RecordQuery(RecordFile& file);
  ~RecordQuery();
  RecordQuery(const RecordQuery&) = delete;
  RecordQuery& operator=(const RecordQuery&) = delete;

  RecordFile& File() const { return file_; }

  // The order: a key's (76 for no such key), or items (an empty list is
  // file order). A text form parses first and changes nothing on 76.
  int SetKey(int key);
  int SetOrder(std::vector<OrderItem> items);
  int SetOrder(std::string_view text);
  int SetFilter(std::vector<FilterTerm> terms);
  int SetFilter(std::string_view text);
  const std::vector<OrderItem>& Order() const { return order_; }
  int Key() const { return key_; }  // -1 when ordered by items

  // Reads up to n records in view order (backward: in reverse view order),
  // from the first (last) record of the view, or from a position: after it
  // (backward: before it), or at it when inclusive. Each record is read into
  // the buffer and `each` is called with its position. 0 also when fewer
  // than n (or none) were found.
  using Each = std::function<void(const ViewPosition&)>;
  int Read(const ViewPosition* from, bool inclusive, bool backward, int n, const Each& each);
  // Reads up to n records from the first whose first order value is at or
  // beyond `value` (as the buffer holds it) in view order.
  int ReadFrom(const Value& value, int n, const Each& each);
  // Reads up to n records after skipping `skip` from the start.
  int ReadAt(int64_t skip, int n, const Each& each);

  // The record of file place `row`, when the view holds it: read into the
  // buffer, its position in `pos`; 33 when the view does not hold it.
  int Find(int64_t row, ViewPosition& pos);
  // The first record in view order that also meets `terms`; 33 none.
  int FindWhere(const std::vector<FilterTerm>& terms, ViewPosition& pos);

  // Records in the view, and before a position; -1 on an error. Exact,
  // and in a view read through a key as costly as the records counted.
  int64_t Count();
  int64_t CountBefore(const ViewPosition& pos);

  // The scroll bar of a page of `rows` rows whose first record is at
  // `first` (nullptr: an empty page): the records of the view and those
  // before the page, exact or on the scale below (see above).
  struct Thumb {
    int64_t records = 0;
    int64_t before = 0;
    bool exact = true;
  };
  static constexpr int64_t kThumbScale = 10000;
  // Views up to this many records are counted exactly.
  static constexpr int64_t kExactCount = 1000;
  int Place(const ViewPosition* first, int rows, Thumb& out);
  // Reads up to n records from the place a thumb of Place's scale stands
  // for: `before` records on in an exact view, else from the key value at
  // that share of the way from the lowest to the highest.
  int ReadAtThumb(int64_t before, int rows, int n, const Each& each);

 private:
  struct Sql {
    explicit Sql(std::string t) : text(std::move(t)) {}
    std::string text;
    std::vector<Value> binds;
    bool where = false;
    std::vector<int> keys;  // optional keys whose condition is in
    void And(std::string cond) {
      text += (where ? " AND " : " WHERE ") + cond;
      where = true;
    }
  };
  struct Cmp {
    int field;        // -1: file order
    bool descending;
    bool noCase;
  };
  std::vector<Cmp> Comparisons() const;
  void AddWhere(Sql& sql, const std::vector<FilterTerm>* extra) const;
  void AddOptional(Sql& sql, int key) const;
  void AddImplied(Sql& sql, int field, const Value& column) const;
  void AddLowerBound(Sql& sql, int field, const Value& column) const;
  // The records beyond (or, inclusive, at or beyond) a position in the
  // direction given.
  void AddBeyond(Sql& sql, const ViewPosition& pos, bool inclusive, bool backward) const;
  std::string OrderBy(bool backward) const;
  int Run(Sql& sql, int n, const Each* each, int64_t* count);
  int64_t CountWhere(const ViewPosition* before, int64_t limit);

  // The sorted index of an order text's view (above).
  bool Indexed() const { return key_ < 0 && !order_.empty(); }
  int Renew();
  // For a single order item without a filter: the optional key on its
  // field alone whose index orders the values the item's way; -1 none.
  int OrderKey() const;
  // Fill sorted_.rows: through that key, by a sort here (an order with a
  // text in Czech order) or by SQLite's.
  bool CzechOrder() const;  // an item compares text in Czech order
  int ReadThroughKey(int key);
  int SortInMemory();
  int SortInStatement();
  int CollectRows(Sql& sql);
  // Steps the statement to its end, handing each row to `row`.
  int StepAll(Sql& sql, const std::function<void(sqlite3_stmt*)>& row);
  // The order values of the record of file place `row` (false: gone).
  bool ValuesOf(int64_t row, std::vector<Value>& values);
  // <0, 0, >0 as the record of view place `at` lies before, at or after
  // the position in view order; `items` compares only the first so many
  // order items (and not the file place); nullopt when it is gone.
  std::optional<int> CompareAt(int64_t at, const ViewPosition& pos, std::size_t items);
  // The first view place whose record is not before the position (after
  // it when `after`); -1 on an error.
  int64_t Bound(const ViewPosition& pos, bool after, std::size_t items);
  int ReadPlaces(int64_t from, bool backward, int n, const Each& each);
  // The first order value of a large key view at its ends.
  bool Ends(Value& low, Value& high);
  double Share(const Value& v, const Value& low, const Value& high) const;
  Value Between(double share, const Value& low, const Value& high) const;
  int ReadFromColumn(const Value& bound, int n, const Each& each);

  struct Sorted {
    bool valid = false;
    RecordFile::Mark mark;
    std::vector<OrderItem> order;
    std::vector<FilterTerm> filter;
    std::vector<int64_t> rows;                        // file places in view order
    std::vector<std::pair<int64_t, int64_t>> places;  // (file place, view place), by file place
  };

  RecordFile& file_;
  int key_ = -1;
  std::vector<OrderItem> order_;
  std::vector<FilterTerm> filter_;
  Sorted sorted_;
};

}  // namespace platform::rec
