/*
 * Binds a list or drop-list control in a window to a record file through a query, keeping one page
 * of loaded rows that the control reads back as its list source. Init must come first; SetFile
 * then creates the query, and orders and filters are pushed into it by ApplyView. ReadRows feeds
 * rows forward or backward from a view position; PageFrom, PageAround and Navigate build pages
 * from it, and SetPage installs a page and recounts the scrollbar. Changes go through a separate
 * update file and buffer, either by a procedure or by in-place cell editing, and each change finds
 * its record again by primary-key values. TakeEvent routes the window's events to scrolling,
 * locating, editing and the insert, change and delete buttons.
 */
#include "platform/recordlist.h"

#include <algorithm>
#include <utility>
#include <climits>

#include "platform/locale_texts.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace platform::ui {

namespace {

using platform::locale::RecordNotAvailable;

// The list that last took a mouse press on this thread; the destructor clears it when it points at
// the list being destroyed.
thread_local const RecordList* tLastPressed = nullptr;

constexpr int kTab = 0x09, kShiftTab = 0x109, kEnter = 0x0D, kEsc = 0x1B;

// A number is empty when it is zero; any other value is read as text and is empty when only
// trailing blanks remain, so "   " counts as empty.
bool EmptyValue(const Value& v) {
  if (const auto* n = std::get_if<int64_t>(&v)) return *n == 0;
  return text::TrimRight(std::get<std::string>(v)).empty();
}

// A value in the form a field of this type holds.
Value AsFieldValue(const rec::FieldDecl& f, const Value& v) {
  if (f.IsText()) return Value(ValueText(v));
  return Value(ValueNumber(v));
}

// The picture a record field is typed in when no column shows it.
std::string DefaultPicture(const rec::FieldDecl& f) {
  switch (f.type) {
    case rec::FieldType::Date: return "@d17";
    case rec::FieldType::Time: return "@t7";
    case rec::FieldType::String:
    case rec::FieldType::CString: return "@s" + std::to_string(f.size);
    default: return "@n-14";
  }
}

}  // namespace

// The base editor formats with the column's picture; Read gives no value when the text does not
// fit the picture, and TakeEditText and AcceptEdit treat that as a rejected entry.
std::string CellEditor::Show(const ListColumn& column, const Value& v) const {
  return FormatPicture(column.picture, v);
}

std::optional<Value> CellEditor::Read(const ListColumn& column, std::string_view text) const {
  return ParsePicture(column.picture, text);
}

RecordList::RecordList() = default;

// Unhooks the list from the thread's last-pressed pointer, the control and the window, so none of
// them keeps a pointer to the freed list.
RecordList::~RecordList() {
  if (tLastPressed == this) tLastPressed = nullptr;
  if (control_ != nullptr) control_->SetSource(nullptr);
  if (window_ != nullptr) window_->RemoveComponent(this);
}

// --- set-up

bool RecordList::Init(Window& w, std::string_view label, std::string_view format) {
  Control* c = w.Find(label);
  // Only List and DropList controls are accepted; on any failure nothing is changed and false is
  // returned.
  if (c == nullptr || (c->Kind() != ControlKind::List && c->Kind() != ControlKind::DropList)) return false;
  auto f = ParseListFormat(format);
  if (!f) return false;
  window_ = &w;
  control_ = c;
  format_ = std::move(*f);
  // One editor, edit text and start text per column, so each column number minus one indexes these
  // vectors.
  editors_.assign(format_.columns.size(), nullptr);
  editTexts_.assign(format_.columns.size(), std::string());
  editStart_ = editTexts_;
  // The control shows this list; the list owns itself.
  c->SetSource(std::shared_ptr<ListSource>(std::shared_ptr<void>(), this));
  w.AddComponent(this);
  return true;
}

// A new query replaces any old one, so ApplyView puts the current order and filter on it; the
// buffer is where file fields are read from while rows are filled.
void RecordList::SetFile(rec::RecordFile& file, void* buffer) {
  file_ = &file;
  buffer_ = buffer;
  query_ = std::make_unique<rec::RecordQuery>(file);
  ApplyView();
}

// Returns the 1-based field number that columns refer to; fileField -1 marks a computed field,
// which UpdateField maps to -1 so edits never write it back.
int RecordList::AddField(std::string name, std::function<Value()> source) {
  fields_.push_back({std::move(name), std::move(source), -1});
  return static_cast<int>(fields_.size());
}

// Returns 0 when no file is set or the name is unknown; the source reads buffer_ each time a row
// is filled, so it gives the record the buffer holds at that moment.
int RecordList::AddFileField(std::string_view fileField) {
  if (file_ == nullptr) return 0;
  const int f = file_->Decl().FieldIndex(fileField);
  if (f < 0) return 0;
  const rec::FieldDecl* decl = &file_->Decl().fields[static_cast<std::size_t>(f)];
  fields_.push_back({decl->name, [this, decl] { return decl->get(buffer_); }, f});
  return static_cast<int>(fields_.size());
}

void RecordList::SetItems(int items) {
  // A page holds at least one row; drop lists are not refilled here because they load the whole
  // view.
  items = std::max(items, 1);
  if (items == items_) return;
  items_ = items;
  if (file_ != nullptr && !IsDrop() && file_->IsOpen()) Refill();
}

void RecordList::SetIcons(std::vector<std::string> files) {
  icons_ = std::move(files);
  // Handing the list to the control again makes it pick up the change.
  Shown();
}

void RecordList::AddPopupItem(std::string text, std::string control) {
  popup_.push_back({std::move(text), std::move(control), true});
}

void RecordList::SetPopupItemEnabled(int item, bool enabled) {
  // Item numbers are 1-based; numbers outside the menu are ignored.
  if (item >= 1 && item <= static_cast<int>(popup_.size())) popup_[static_cast<std::size_t>(item - 1)].enabled = enabled;
}

bool RecordList::IsDrop() const { return control_ != nullptr && control_->Kind() == ControlKind::DropList; }

// --- orders and filter

void RecordList::ApplyView() {
  // Free order text wins over the chosen sort order, which wins over no order; the filter is set
  // again in each case.
  if (!query_) return;
  if (!orderText_.empty())
    query_->SetOrder(orderText_);
  else if (sortOrder_ >= 1)
    query_->SetKey(orders_[static_cast<std::size_t>(sortOrder_ - 1)].key);
  else
    query_->SetOrder(std::vector<rec::OrderItem>{});
  query_->SetFilter(filterText_);
}

int RecordList::AddSortOrder(int key) {
  orders_.push_back({key});
  // The first order added becomes current; later ones leave the current choice alone.
  if (sortOrder_ == 0) sortOrder_ = 1;
  ApplyView();
  return static_cast<int>(orders_.size());
}

int RecordList::SetSort(int order) {
  if (order < 1 || order > static_cast<int>(orders_.size())) return 0;
  // A call counts as a change when the order number differs or order text was in force, so
  // SetSort(2) while order 2 is shadowed by text returns 1.
  const bool changed = order != sortOrder_ || !orderText_.empty();
  sortOrder_ = order;
  orderText_.clear();
  ApplyView();
  return changed ? 1 : 0;
}

int RecordList::SetOrderText(std::string_view text) {
  if (file_ == nullptr) return locale::FileNotOpen;
  // Text is checked against the file's declaration before it is stored trimmed; the page is not
  // reloaded here, so a later Refill shows the new order.
  if (!rec::ParseOrderText(file_->Decl(), text)) return locale::InvalidIndexString;
  orderText_ = text::TrimRight(text);
  ApplyView();
  return 0;
}

int RecordList::SetFilter(std::string_view text) {
  if (file_ == nullptr) return locale::FileNotOpen;
  if (!rec::ParseFilterText(file_->Decl(), text)) return locale::InvalidIndexString;
  filterText_ = text::TrimRight(text);
  ApplyView();
  return 0;
}

// --- loading

void RecordList::ReportRead() {
  const int code = rec::LastError();
  // RecordNotAvailable is not reported, so reading past the end of the view shows no message.
  if (code != 0 && code != RecordNotAvailable && file_ != nullptr) ReportRecordError(file_->Decl().fileName, code, false);
}

// Reads up to n rows from a view position, or from the start or end of the view when from is null;
// inclusive takes the row at from itself, and backward rows arrive nearest first, so callers
// reverse them.
RecordList::Loaded RecordList::ReadRows(const rec::ViewPosition* from, bool inclusive, bool backward, int n) {
  Loaded rows;
  if (!query_ || n <= 0) return rows;
  const int rc = query_->Read(from, inclusive, backward, n, [&](const rec::ViewPosition& pos) {
    ListRow row;
    row.position = pos;
    // Filling inside the callback captures the buffer while it holds the record just read.
    FillRow(row);
    rows.push_back(std::move(row));
  });
  if (rc != 0) ReportRead();
  return rows;
}

// INT_MAX as the count reads the whole view, which is how drop lists load.
RecordList::Loaded RecordList::ReadAllRows() { return ReadRows(nullptr, false, false, INT_MAX); }

void RecordList::FillRow(ListRow& row) {
  // Rows get at least as many fields as the format declares, zero-filled, so column field numbers
  // stay in range even for fields never added.
  row.fields.assign(std::max<std::size_t>(fields_.size(), static_cast<std::size_t>(format_.fields)), Value(int64_t{0}));
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].source) row.fields[i] = fields_[i].source();
  row.primary.clear();
  if (file_ == nullptr) return;
  const rec::FileDecl& d = file_->Decl();
  // Only the first key flagged primary is used; with no file or no primary key, primary stays
  // empty and the row cannot be found again by key.
  for (const rec::KeyDecl& k : d.keys) {
    if (!k.primary) continue;
    for (int f : k.fields) row.primary.push_back(d.fields[static_cast<std::size_t>(f)].get(buffer_));
    break;
  }
}

void RecordList::Counts() {
  // Drop lists and lists without a query count only what they hold, with nothing before.
  if (IsDrop() || !query_) {
    viewRecords_ = static_cast<int64_t>(rows_.size());
    recordsBefore_ = 0;
    return;
  }
  rec::RecordQuery::Thumb thumb;
  // The query places the page's top row for the scrollbar; the total is raised to the rows held,
  // so 3 reported records with 5 loaded gives 5.
  if (query_->Place(rows_.empty() ? nullptr : &rows_.front().position, Rows(), thumb) != 0) ReportRead();
  viewRecords_ = std::max<int64_t>(thumb.records, static_cast<int64_t>(rows_.size()));
  recordsBefore_ = std::max<int64_t>(thumb.before, 0);
}

void RecordList::Shown() {
  if (control_ != nullptr) control_->SetSource(std::shared_ptr<ListSource>(std::shared_ptr<void>(), this));
}

void RecordList::SetPage(Loaded rows, int selected) {
  rows_ = std::move(rows);
  Counts();
  Shown();
  const int n = static_cast<int>(rows_.size());
  // The selection is clamped to the page, so asking for row 15 on a 10-row page selects row 10; an
  // empty page selects nothing.
  if (control_ != nullptr) control_->SetChoice(n == 0 ? 0 : std::clamp(selected, 1, n));
}

// Reads a page forward from pos, then fills any shortfall at the end of the view with rows before
// it; with items_ 10 and 4 rows after, 6 are read backward and the row at pos lands at 7.
void RecordList::PageFrom(const rec::ViewPosition* pos, int selected) {
  Loaded after = ReadRows(pos, true, false, items_);
  Loaded before;
  // An empty view read from the start has no rows before either, so no backward read is made.
  if (static_cast<int>(after.size()) < items_ && (pos != nullptr || !after.empty())) {
    const rec::ViewPosition* from = after.empty() ? pos : &after.front().position;
    before = ReadRows(from, false, true, items_ - static_cast<int>(after.size()));
  }
  const int anchor = static_cast<int>(before.size()) + 1;
  std::reverse(before.begin(), before.end());
  before.insert(before.end(), std::make_move_iterator(after.begin()), std::make_move_iterator(after.end()));
  SetPage(std::move(before), selected > 0 ? selected : anchor);
}

// Aims to show pos at row selected: it reads selected-1 rows before and the rest after; when the
// after side runs short at the end of the view, more rows are read before to fill the page.
void RecordList::PageAround(const rec::ViewPosition& pos, int selected) {
  selected = std::clamp(selected, 1, items_);
  Loaded before = ReadRows(&pos, false, true, selected - 1);
  Loaded after = ReadRows(&pos, true, false, items_ - static_cast<int>(before.size()));
  const int total = static_cast<int>(before.size() + after.size());
  // With items_ 10 and selected 4, 3 rows before and 2 after give 5, so 5 more are read before the
  // oldest; pos lands at row 9 of a full page.
  if (static_cast<int>(before.size()) == selected - 1 && total < items_) {
    const rec::ViewPosition& from = before.empty() ? pos : before.back().position;
    Loaded more = ReadRows(&from, false, true, items_ - total);
    before.insert(before.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  const int anchor = static_cast<int>(before.size()) + 1;
  std::reverse(before.begin(), before.end());
  before.insert(before.end(), std::make_move_iterator(after.begin()), std::make_move_iterator(after.end()));
  SetPage(std::move(before), anchor);
}

// Reloads the page while keeping the selected record selected where it can.
void RecordList::Refill() {
  if (!query_ || file_ == nullptr || !file_->IsOpen()) return;
  const int sel = Selected();
  if (IsDrop()) {
    // The record row number identifies the same record across reads; when it is no longer in the
    // view the drop list selects nothing.
    const int64_t chosen = sel > 0 ? rows_[static_cast<std::size_t>(sel - 1)].position.row : 0;
    Loaded rows = ReadAllRows();
    int keep = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].position.row == chosen) keep = static_cast<int>(i) + 1;
    rows_ = std::move(rows);
    Counts();
    Shown();
    control_->SetChoice(keep);
    return;
  }
  if (sel > 0) {
    rec::ViewPosition pos;
    // The selected record is found again in the view and shown at the same row number; if it is
    // gone, the page is read from the old top row, or from the view's start when nothing was
    // loaded.
    if (query_->Find(rows_[static_cast<std::size_t>(sel - 1)].position.row, pos) == 0) {
      PageAround(pos, sel);
      return;
    }
    ReportRead();
  }
  if (!rows_.empty()) {
    const rec::ViewPosition top = rows_.front().position;
    PageFrom(&top, std::max(sel, 1));
  } else {
    PageFrom(nullptr, 1);
  }
}

// Shows the record with these primary-key values selected, used after a record is added or
// changed; without a match it falls back to Refill.
void RecordList::PageOnPrimary(const std::vector<Value>& primary) {
  rec::ViewPosition pos;
  if (query_ && !primary.empty() && query_->FindWhere(PrimaryTerms(primary), pos) == 0) {
    PageAround(pos, std::max(Selected(), 1));
    return;
  }
  Refill();
}

std::string RecordList::Cell(int row, int column) {
  // Rows and columns are 1-based; a column whose field lies outside the row gives an empty cell.
  if (row < 1 || row > Rows() || column < 1 || column > Columns()) return {};
  const ListColumn& c = Column(column);
  const auto& fields = Row(row).fields;
  if (c.field < 1 || c.field > static_cast<int>(fields.size())) return {};
  return FormatPicture(c.picture, fields[static_cast<std::size_t>(c.field - 1)]);
}

CellColors RecordList::Colors(int row, int column) const {
  CellColors out;
  if (row < 1 || row > static_cast<int>(rows_.size()) || column < 1 || column > Columns()) return out;
  const ListColumn& c = Column(column);
  const auto& f = Row(row).fields;
  // colorField names the first of four consecutive fields, all of which must exist; colorField 5
  // needs fields 5 to 8.
  if (c.colorField < 1 || c.colorField + 3 > static_cast<int>(f.size())) return out;
  auto at = [&](int k) { return static_cast<int32_t>(ValueNumber(f[static_cast<std::size_t>(c.colorField - 1 + k)])); };
  return {at(0), at(1), at(2), at(3)};
}

int RecordList::Icon(int row, int column) const {
  if (row < 1 || row > static_cast<int>(rows_.size()) || column < 1 || column > Columns()) return 0;
  const ListColumn& c = Column(column);
  const auto& f = Row(row).fields;
  // 0 means no icon, both for a column without an icon field and for rows or columns out of range.
  if (c.iconField < 1 || c.iconField > static_cast<int>(f.size())) return 0;
  return static_cast<int>(ValueNumber(f[static_cast<std::size_t>(c.iconField - 1)]));
}

int RecordList::Selected() const {
  if (control_ == nullptr) return 0;
  const int c = control_->Choice();
  // The control's choice only counts while it lies on a loaded row.
  return c >= 1 && c <= static_cast<int>(rows_.size()) ? c : 0;
}

void RecordList::Select(int row) {
  if (control_ != nullptr) control_->SetChoice(row >= 1 && row <= static_cast<int>(rows_.size()) ? row : 0);
}

// --- columns and header

int RecordList::ColumnField(int column) const {
  return column >= 1 && column <= Columns() ? Column(column).field : 0;
}

std::string RecordList::FieldName(int field) const {
  return field >= 1 && field <= static_cast<int>(fields_.size()) ? fields_[static_cast<std::size_t>(field - 1)].name
                                                                 : std::string();
}

// Header changes are handed to the control again so they are shown.
void RecordList::SetHeaderText(int column, std::string text) {
  if (column < 1 || column > Columns()) return;
  format_.columns[static_cast<std::size_t>(column - 1)].header = std::move(text);
  Shown();
}

void RecordList::SetHeaderOffset(int column, int offset) {
  if (column < 1 || column > Columns()) return;
  format_.columns[static_cast<std::size_t>(column - 1)].headerOffset = offset;
  Shown();
}

void RecordList::SetColumnWidth(int column, int width) {
  if (column < 1 || column > Columns()) return;
  format_.columns[static_cast<std::size_t>(column - 1)].width = std::max(width, 0);
}

// --- keys, mouse, region

void RecordList::Alert(int key) {
  // Each key is held once, so Unalert removes it fully.
  if (!HasAlert(key)) alerts_.push_back(key);
}
void RecordList::Unalert(int key) { std::erase(alerts_, key); }
bool RecordList::HasAlert(int key) const { return std::find(alerts_.begin(), alerts_.end(), key) != alerts_.end(); }

const RecordList* RecordList::LastPressed() { return tLastPressed; }

// Makes the region once and returns the same number after; it needs Init to have set the control.
// A taken label gets underscores, so "X:REGION" becomes "X:REGION_".
int RecordList::MakeRegion() {
  if (region_ != 0 || window_ == nullptr) return region_;
  std::string label = control_->Label() + ":REGION";
  while (window_->Find(label) != nullptr) label += "_";
  Control& r = window_->Add(ControlKind::Region, label);
  r.Hide();
  region_ = r.Number();
  return region_;
}

// Column 0 means the region is not placed on any column.
void RecordList::PlaceRegion(int column) {
  regionColumn_ = column >= 1 && column <= Columns() ? column : 0;
  Shown();
}

void RecordList::SetRegionBevel(int inner, int outer) {
  bevelInner_ = inner;
  bevelOuter_ = outer;
  Shown();
}

bool RecordList::RegionShown() const {
  if (region_ == 0 || regionColumn_ == 0) return false;
  const Control* r = window_->At(region_);
  return r != nullptr && !r->Hidden();
}

// The region control is hidden, not removed; with region_ at 0 the next MakeRegion adds a new one.
void RecordList::ForgetRegion() {
  if (region_ != 0)
    if (Control* r = window_->At(region_)) r->Hide();
  region_ = 0;
  regionColumn_ = 0;
  Shown();
}

// --- operator actions

void RecordList::MouseDown(int key, int row, int column, bool border) {
  if (window_ == nullptr || !window_->IsOpen()) return;
  tLastPressed = this;
  press_ = {key, row, column, border};
  locator_.clear();
  const int me = control_->Number();
  // A key alerted on the list goes to the list's control; one alerted only on the window goes to
  // control 0.
  if (HasAlert(key) || window_->HasAlert(key)) {
    const int target = HasAlert(key) ? me : 0;
    window_->Post(EVENT::PreAlertKey, target, key);
    window_->Post(EVENT::AlertKey, target, key);
    return;
  }
  // A click on a loaded row selects it unless a row is being edited.
  if (row >= 1 && row <= Rows() && !Editing()) window_->Choose(control_->Label(), row);
}

// Only posts the event; TakeEvent then moves the page through Navigate.
void RecordList::Scroll(int event) {
  if (window_ != nullptr && window_->IsOpen()) window_->Post(event, control_->Number());
}

// Navigate reads thumbWanted_ when the posted ScrollDrag comes back.
void RecordList::DragThumb(int64_t recordsBefore) {
  thumbWanted_ = recordsBefore;
  Scroll(EVENT::ScrollDrag);
}

void RecordList::TypeLocator(std::string_view typed) {
  if (window_ == nullptr || !window_->IsOpen()) return;
  // Backspace removes the last whole UTF-8 character by stepping back over continuation bytes; "a"
  // followed by a two-byte character cuts back to "a".
  if (typed == "\b") {
    if (!locator_.empty()) {
      std::size_t cut = locator_.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(locator_[cut]) & 0xC0) == 0x80) --cut;
      locator_.erase(cut);
    }
  } else {
    locator_ += typed;
  }
  window_->Post(EVENT::Locate, control_->Number());
}

// Selects the row first when needed so the Accepted event sees it as the choice.
void RecordList::Activate(int row) {
  if (window_ == nullptr || !window_->IsOpen() || row < 1 || row > Rows()) return;
  if (row != Selected()) window_->Choose(control_->Label(), row);
  window_->Post(EVENT::Accepted, control_->Number());
}

void RecordList::ChoosePopup(int item) {
  if (window_ == nullptr || item < 1 || item > static_cast<int>(popup_.size())) return;
  const PopupItem& p = popup_[static_cast<std::size_t>(item - 1)];
  // Disabled items and items naming a control the window lacks are ignored.
  if (p.enabled && window_->Find(p.control) != nullptr) window_->Press(p.control);
}

// Text is only stored here; it is checked when the operator leaves the column or accepts the row.
void RecordList::EditType(int column, std::string text) {
  if (!Editing() || !Editable(column)) return;
  editTexts_[static_cast<std::size_t>(column - 1)] = std::move(text);
  editColumn_ = column;
}

void RecordList::EditKey(int key) {
  // TakeEvent routes this Accepted event with its key to TakeEditKey.
  if (Editing() && window_->IsOpen()) window_->Post(EVENT::Accepted, control_->Number(), key);
}

void RecordList::RegionMouse(int event, bool inside) {
  mouseInRegion_ = inside;
  if (region_ != 0 && window_ != nullptr && window_->IsOpen()) window_->Post(event, region_, inside ? 1 : 0);
}

bool RecordList::MouseInRegion() const {
  // A region event carries where the mouse was when it came.
  if (window_ != nullptr && region_ != 0 && window_->CurrentEvent().control == region_)
    return window_->CurrentEvent().key != 0;
  return mouseInRegion_;
}

// --- navigation

void RecordList::MoveSelection(int to) {
  // Moving to the current row or off the page does nothing and posts no event.
  if (to == Selected() || to < 1 || to > Rows()) return;
  control_->SetChoice(to);
  window_->Post(EVENT::NewSelection, control_->Number());
}

// Builds a new page for a scroll event and selects a row on it; moves within the page only change
// the selection.
void RecordList::Navigate(int event) {
  const int sel = Selected();
  const int n = Rows();
  Loaded page;
  int selected = sel;
  switch (event) {
    case EVENT::ScrollDown: {
      if (sel < n) return MoveSelection(sel + 1);
      if (n == 0) return;
      Loaded next = ReadRows(&rows_.back().position, false, false, 1);
      if (next.empty()) return;
      // At the bottom edge the top row drops off and the next record is appended and selected.
      page.assign(std::make_move_iterator(rows_.begin() + 1), std::make_move_iterator(rows_.end()));
      page.push_back(std::move(next.front()));
      selected = static_cast<int>(page.size());
      break;
    }
    case EVENT::ScrollUp: {
      if (sel > 1) return MoveSelection(sel - 1);
      if (n == 0) return;
      Loaded prev = ReadRows(&rows_.front().position, false, true, 1);
      if (prev.empty()) return;
      page.push_back(std::move(prev.front()));
      // At the top edge the previous record goes in front and the last row drops off.
      page.insert(page.end(), std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.end() - 1));
      selected = 1;
      break;
    }
    case EVENT::PageDown: {
      if (n == 0) return;
      Loaded next = ReadRows(&rows_.back().position, false, false, items_);
      if (next.empty()) return MoveSelection(n);
      page = std::move(rows_);
      page.insert(page.end(), std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
      // The old and new rows are joined and the last items_ kept; with 10 rows and 4 read, the
      // first 4 go and the selected row number stays the same.
      if (static_cast<int>(page.size()) > items_) page.erase(page.begin(), page.end() - items_);
      break;
    }
    case EVENT::PageUp: {
      if (n == 0) return;
      Loaded prev = ReadRows(&rows_.front().position, false, true, items_);
      if (prev.empty()) return MoveSelection(1);
      std::reverse(prev.begin(), prev.end());
      page = std::move(prev);
      page.insert(page.end(), std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.end()));
      // Rows before are reversed into view order and the first items_ kept.
      if (static_cast<int>(page.size()) > items_) page.resize(static_cast<std::size_t>(items_));
      break;
    }
    case EVENT::ScrollTop:
      page = ReadRows(nullptr, false, false, items_);
      selected = 1;
      break;
    case EVENT::ScrollBottom:
      // A backward read from null starts at the view's end, so the reversed page ends on the last
      // record.
      page = ReadRows(nullptr, false, true, items_);
      std::reverse(page.begin(), page.end());
      selected = static_cast<int>(page.size());
      break;
    case EVENT::ScrollDrag: {
      Loaded at;
      if (query_)
        query_->ReadAtThumb(thumbWanted_, items_, 1, [&](const rec::ViewPosition& pos) {
          ListRow row;
          row.position = pos;
          at.push_back(std::move(row));
        });
      if (at.empty()) return;
      PageFrom(&at.front().position, std::max(sel, 1));
      window_->Post(EVENT::NewSelection, control_->Number());
      return;
    }
    default:
      return;
  }
  SetPage(std::move(page), selected);
  window_->Post(EVENT::NewSelection, control_->Number());
}

// Finds the first record matching the typed locator in the current order and shows it selected.
void RecordList::Locate() {
  if (!query_ || locator_.empty()) return;
  const std::vector<rec::OrderItem>& items = query_->Order();
  int field = -1;
  // The current key's first field comes before the order's first item; with neither there is
  // nothing to search on.
  if (query_->Key() >= 0)
    field = file_->Decl().keys[static_cast<std::size_t>(query_->Key())].fields.front();
  else if (!items.empty())
    field = items.front().field;
  if (field < 0) return;
  const rec::FieldDecl& fd = file_->Decl().fields[static_cast<std::size_t>(field)];
  std::string picture = DefaultPicture(fd);
  // The last column showing that file field with a picture sets how the typed text is read.
  for (const ListColumn& c : format_.columns)
    if (c.field >= 1 && c.field <= static_cast<int>(fields_.size()) &&
        fields_[static_cast<std::size_t>(c.field - 1)].fileField == field && !c.picture.empty())
      picture = c.picture;
  auto value = ParsePicture(picture, locator_);
  if (!value) return;
  Loaded found;
  query_->ReadFrom(AsFieldValue(fd, *value), 1, [&](const rec::ViewPosition& pos) {
    ListRow row;
    row.position = pos;
    found.push_back(std::move(row));
  });
  // When nothing matches, the view's end is shown instead.
  if (found.empty()) {
    Navigate(EVENT::ScrollBottom);
    return;
  }
  PageFrom(&found.front().position, 0);
  window_->Post(EVENT::NewSelection, control_->Number());
}

// --- updates

void RecordList::SetUpdateFile(rec::RecordFile& file, void* buffer, std::function<int(bool keep)> prime) {
  update_ = &file;
  updateBuffer_ = buffer;
  prime_ = std::move(prime);
}

void RecordList::SetUpdateControls(std::string insert, std::string change, std::string remove) {
  insertControl_ = std::move(insert);
  changeControl_ = std::move(change);
  deleteControl_ = std::move(remove);
}

// run takes the procedure number and a request and returns a result compared against
// RequestCompleted.
void RecordList::SetUpdateProcedure(int number, std::function<uint8_t(int, uint8_t)> run) {
  procedure_ = number;
  run_ = std::move(run);
}

// Without keep the buffer is cleared before auto-numbering is primed.
int RecordList::PrimeRecord(bool keep) {
  if (prime_) return prime_(keep);
  if (update_ == nullptr) return locale::FileNotOpen;
  if (!keep) update_->ClearBuffer();
  return update_->PrimeAutoNumber();
}

// Pairs the first primary key's fields with the values, stopping at the shorter of the two.
std::vector<rec::FilterTerm> RecordList::PrimaryTerms(const std::vector<Value>& values) const {
  std::vector<rec::FilterTerm> terms;
  const rec::FileDecl& d = file_->Decl();
  for (const rec::KeyDecl& k : d.keys) {
    if (!k.primary) continue;
    for (std::size_t i = 0; i < k.fields.size() && i < values.size(); ++i) terms.push_back({k.fields[i], values[i]});
    break;
  }
  return terms;
}

// Read after an add or put so PageOnPrimary can find the record just written.
std::vector<Value> RecordList::UpdatePrimary() const {
  std::vector<Value> values;
  if (update_ == nullptr) return values;
  const rec::FileDecl& d = update_->Decl();
  for (const rec::KeyDecl& k : d.keys) {
    if (!k.primary) continue;
    for (int f : k.fields) values.push_back(d.fields[static_cast<std::size_t>(f)].get(updateBuffer_));
    break;
  }
  return values;
}

// Loads the record whose primary key equals these values exactly into the update buffer.
int RecordList::FetchPrimary(const std::vector<Value>& values) {
  if (update_ == nullptr) return RecordNotAvailable;
  const rec::FileDecl& d = update_->Decl();
  int key = -1;
  // The last key flagged primary is taken; a count of values not matching its fields gives
  // RecordNotAvailable.
  for (std::size_t k = 0; k < d.keys.size(); ++k)
    if (d.keys[k].primary) key = static_cast<int>(k);
  if (key < 0 || values.size() != d.keys[static_cast<std::size_t>(key)].fields.size()) return RecordNotAvailable;
  const auto& kf = d.keys[static_cast<std::size_t>(key)].fields;
  for (std::size_t i = 0; i < kf.size(); ++i) d.fields[static_cast<std::size_t>(kf[i])].set(updateBuffer_, values[i]);
  if (const int rc = update_->SetKeyFromBuffer(key); rc != 0) return rc;
  if (const int rc = update_->Next(); rc != 0) return rc;
  // Reading next finds the nearest record; any differing key value means no exact match and
  // RecordNotAvailable.
  for (std::size_t i = 0; i < kf.size(); ++i)
    if (!SameValue(d.fields[static_cast<std::size_t>(kf[i])].get(updateBuffer_), values[i])) return RecordNotAvailable;
  return 0;
}

int RecordList::FetchSelected() {
  const int sel = Selected();
  if (sel == 0) return RecordNotAvailable;
  return FetchPrimary(Row(sel).primary);
}

// Without a procedure an in-place edit starts; with one, a completed insert shows the new record
// and any other result reloads the page.
int RecordList::Insert() {
  if (update_ == nullptr) return locale::FileNotOpen;
  if (!run_) return BeginEdit(true);
  if (const int rc = PrimeRecord(false); rc != 0) return rc;
  if (run_(procedure_, InsertRecord) == RequestCompleted)
    PageOnPrimary(UpdatePrimary());
  else
    Refill();
  return 0;
}

int RecordList::Change() {
  // A selected record that cannot be fetched is dropped from view by reloading, and its code is
  // returned.
  if (const int rc = FetchSelected(); rc != 0) {
    Refill();
    return rc;
  }
  if (!run_) return BeginEdit(false);
  run_(procedure_, ChangeRecord);
  Refill();
  return 0;
}

int RecordList::Delete() {
  if (const int rc = FetchSelected(); rc != 0) {
    Refill();
    return rc;
  }
  int rc = 0;
  // A procedure handles the delete itself; otherwise the record is deleted directly and failures
  // are reported.
  if (run_) {
    run_(procedure_, DeleteRecord);
  } else if ((rc = update_->Delete()) != 0) {
    ReportRecordError(update_->Decl().fileName, rc, true);
  }
  Refill();
  return rc;
}

// --- in-place edit

void RecordList::SetEditor(int column, std::shared_ptr<CellEditor> editor) {
  if (column >= 1 && column <= Columns()) editors_[static_cast<std::size_t>(column - 1)] = std::move(editor);
}

bool RecordList::Editable(int column) const {
  return column >= 1 && column <= Columns() && editors_[static_cast<std::size_t>(column - 1)] != nullptr;
}

std::string RecordList::EditText(int column) const {
  return Editable(column) ? editTexts_[static_cast<std::size_t>(column - 1)] : std::string();
}

// Maps a row field number to a file field index; computed fields and numbers out of range give -1.
int RecordList::UpdateField(int rowField) const {
  return rowField >= 1 && rowField <= static_cast<int>(fields_.size()) ? fields_[static_cast<std::size_t>(rowField - 1)].fileField
                                                                       : -1;
}

int RecordList::BeginEdit(bool insert) {
  if (update_ == nullptr) return locale::FileNotOpen;
  int first = 0;
  // Scanning down from the last column leaves the lowest editable column in first; -1 means no
  // column can be edited.
  for (int c = Columns(); c >= 1; --c)
    if (Editable(c)) first = c;
  if (first == 0) return -1;
  const int sel = Selected();
  if (!insert && sel == 0) return RecordNotAvailable;
  // An insert starts from the primed update buffer; a change starts from the shown row and keeps
  // its primary key to find the record again on accept.
  if (insert) {
    if (const int rc = PrimeRecord(false); rc != 0) return rc;
    editPrimary_.clear();
  } else {
    editPrimary_ = Row(sel).primary;
  }
  const rec::FileDecl& d = update_->Decl();
  for (int c = 1; c <= Columns(); ++c) {
    if (!Editable(c)) continue;
    const ListColumn& col = Column(c);
    Value v(int64_t{0});
    if (insert) {
      if (const int f = UpdateField(col.field); f >= 0) v = d.fields[static_cast<std::size_t>(f)].get(updateBuffer_);
    } else {
      v = Row(sel).fields[static_cast<std::size_t>(col.field - 1)];
    }
    editTexts_[static_cast<std::size_t>(c - 1)] = editors_[static_cast<std::size_t>(c - 1)]->Show(col, v);
  }
  // The start texts let a rejected entry go back to what the column held.
  editStart_ = editTexts_;
  if (insert && items_ > 0 && Rows() >= items_) {
    // A full page: it scrolls a row, so that the new row is shown whole.
    rows_.erase(rows_.begin(), rows_.begin() + (Rows() - items_ + 1));
    Counts();
    if (control_ != nullptr) control_->SetChoice(std::max(sel - 1, 0));
    editScrolled_ = true;
  }
  editInsert_ = insert;
  editRow_ = insert ? Rows() + 1 : sel;
  editColumn_ = first;
  Shown();
  return 0;
}

// Checks every editable column, then writes the values into the update buffer and adds or puts the
// record.
int RecordList::AcceptEdit() {
  if (!Editing()) return 0;
  std::vector<std::pair<int, Value>> values;  // column, value
  for (int c = 1; c <= Columns(); ++c) {
    if (!Editable(c)) continue;
    const CellEditor& e = *editors_[static_cast<std::size_t>(c - 1)];
    if (!TakeEditText(c)) return -1;
    auto v = e.Read(Column(c), editTexts_[static_cast<std::size_t>(c - 1)]);
    // A bad or required-but-empty entry moves focus to its column and keeps the edit open with -1.
    if (!v || (e.required && EmptyValue(*v))) {
      editColumn_ = c;
      Shown();
      return -1;
    }
    values.emplace_back(c, std::move(*v));
  }
  if (!editInsert_) {
    // The record is fetched again by its saved key; if it is gone the edit ends and the page
    // reloads.
    if (const int rc = FetchPrimary(editPrimary_); rc != 0) {
      CancelEdit();
      Refill();
      return rc;
    }
  }
  const rec::FileDecl& d = update_->Decl();
  for (const auto& [c, v] : values) {
    const int f = UpdateField(Column(c).field);
    if (f < 0) continue;
    const rec::FieldDecl& fd = d.fields[static_cast<std::size_t>(f)];
    fd.set(updateBuffer_, AsFieldValue(fd, v));
  }
  const int rc = editInsert_ ? update_->Add() : update_->Put();
  // A failed write is reported and the edit stays open so the operator can correct it.
  if (rc != 0) {
    ReportRecordError(d.fileName, rc, true);
    return rc;
  }
  editRow_ = 0;
  editInsert_ = false;
  editScrolled_ = false;
  PageOnPrimary(UpdatePrimary());
  return 0;
}

void RecordList::CancelEdit() {
  // The flag is read and cleared in one step, so the Refill below runs with the edit already
  // ended.
  const bool scrolled = std::exchange(editScrolled_, false);
  editRow_ = 0;
  editInsert_ = false;
  Shown();
  // The page that scrolled for the new row is a full one again.
  if (scrolled) Refill();
}

// Enter accepts, Esc cancels, and Tab or Shift-Tab move to the next or previous editable column
// once the current text reads; at either end focus stays put.
void RecordList::TakeEditKey(int key) {
  switch (key) {
    case kEnter:
      AcceptEdit();
      break;
    case kEsc:
      CancelEdit();
      break;
    case kTab:
    case kShiftTab: {
      if (!TakeEditText(editColumn_)) break;
      const int step = key == kTab ? 1 : -1;
      for (int c = editColumn_ + step; c >= 1 && c <= Columns(); c += step)
        if (Editable(c)) {
          editColumn_ = c;
          break;
        }
      Shown();
      break;
    }
    default:
      break;
  }
}

bool RecordList::TakeEditText(int column) {
  // Columns without an editor always pass.
  if (!Editable(column)) return true;
  const auto c = static_cast<std::size_t>(column - 1);
  if (editors_[c]->Read(Column(column), editTexts_[c])) return true;
  // A rejected text goes back to its start text, keeps focus and beeps.
  editTexts_[c] = editStart_[c];
  editColumn_ = column;
  Shown();
  platform::Beep(platform::BoxIcon::None);
  return false;
}

void RecordList::LoadChoice() {
  const int sel = Selected();
  // For drop lists the chosen record is loaded into the update buffer; its result is not checked.
  if (sel > 0 && update_ != nullptr) FetchPrimary(Row(sel).primary);
}

// --- events

int RecordList::TakeEvent(Window& w) {
  // Events for the list's own control drive scrolling, locating and editing; Accepted from other
  // controls runs the matching update button. kGoOn is returned in each case.
  if (control_ == nullptr) return kGoOn;
  const Event& e = w.CurrentEvent();
  if (e.control == control_->Number()) {
    switch (e.number) {
      case EVENT::ScrollUp:
      case EVENT::ScrollDown:
      case EVENT::PageUp:
      case EVENT::PageDown:
      case EVENT::ScrollTop:
      case EVENT::ScrollBottom:
      case EVENT::ScrollDrag:
        // Scrolling is ignored while editing and clears the locator so the next typing starts
        // fresh.
        if (!Editing()) {
          locator_.clear();
          Navigate(e.number);
        }
        break;
      case EVENT::Locate:
        if (!Editing()) Locate();
        break;
      case EVENT::Accepted:
        // Outside editing, an Accepted event without a key, as Activate posts, opens a change when
        // a change control is set.
        if (Editing())
          TakeEditKey(e.key);
        else if (!IsDrop() && e.key == 0 && update_ != nullptr && !changeControl_.empty())
          Change();
        break;
      case EVENT::NewSelection:
        if (IsDrop()) LoadChoice();
        break;
      default:
        break;
    }
    return kGoOn;
  }
  if (e.number == EVENT::Accepted && e.control != 0) {
    const std::string& label = w.At(e.control)->Label();
    if (!insertControl_.empty() && label == insertControl_)
      Insert();
    else if (!changeControl_.empty() && label == changeControl_)
      Change();
    else if (!deleteControl_.empty() && label == deleteControl_)
      Delete();
  }
  return kGoOn;
}

// Reloads the page while keeping the selection.
void RecordList::Refresh(Window&, uint8_t) { Refill(); }

}  // namespace platform::ui
