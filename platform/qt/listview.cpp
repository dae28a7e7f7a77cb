/*
 * Shows a pu::RecordList in Qt: a ListBox (a frame holding a ListTable tree view and its own
 * scroll bar) for List controls, or a DropBox combo for DropList controls. PageModel exposes the
 * list's current page as a table model. The Render methods push the list's state into the widgets:
 * column sizes, row changes, selection, the in-place editor and the scroll bar. The widgets send
 * operator input (mouse, keys, wheel, header presses, scroll bar, popup menu) back to the list,
 * but only while TakesInput holds. Widths designed in dialog units are turned into pixels from the
 * widget's font metrics. Every class holds a reference to the list, so the list must outlive the
 * widgets.
 */
#include "platform/qt/listview.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWheelEvent>
#include <algorithm>
#include <map>
#include <vector>
#include <memory>
#include <qdrawutil.h>
#include <string>

#include "platform/picture.h"
#include "platform/qt/images.h"
#include "platform/stdtime.h"
#include "platform/window.h"

namespace platform::qt {

namespace {

namespace pu = platform::ui;

// Mouse key codes: 0x01 for left and kMouseRight for right, with MouseKey adding 0x100 for Shift
// and 0x200 for Control.
constexpr int kMouseRight = 0x02;

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// Red sits in the low byte, green in the next and blue in the third, so 0x00FF00 gives pure green.
QColor ColorOf(int32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// Dialog units: a quarter of the average width of the letters, an eighth of
// the character height.
int AverageLetter(const QWidget* w) {
  static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The 52 letters divided by 26 give twice the average letter width; adding 1 and halving rounds
  // it to the nearest pixel. For example, 364 px gives 14, then (14 + 1) / 2 = 7. The result is
  // never below 1.
  return std::max(1, (w->fontMetrics().horizontalAdvance(letters) / 26 + 1) / 2);
}
// With a 7 px letter, 40 units give 40 * 7 / 4 = 70 px, and integer division truncates.
int DluX(const QWidget* w, int dlu) { return dlu * AverageLetter(w) / 4; }
// With a 16 px line, 10 units give 10 * 16 / 8 = 20 px.
int DluY(const QWidget* w, int dlu) { return dlu * w->fontMetrics().height() / 8; }
// Inverse of DluX, truncating: 70 px with a 7 px letter gives 40 units, while 69 px gives 39.
int ToDluX(const QWidget* w, int px) { return px * 4 / AverageLetter(w); }

// What a date or time column needs to show its widest text whole in the
// list's font (wider than designed where the font is wider than the one
// the design was made in): the text, the cell's margins, the offset. 0 for
// other columns, which keep the design's width.
int FixedFormWidth(const QWidget* w, const pu::ListColumn& c) {
  const pu::Picture picture = pu::Picture::Parse(c.picture);
  std::vector<int64_t> samples;
  // Dates from all twelve months are measured so the longest month name in a long form counts.
  // Times with varied wide digits cover the short and long forms.
  if (picture.kind == pu::Picture::Kind::Date)
    for (int month = 1; month <= 12; ++month) samples.push_back(DateFromYmd(2088, month, 28));
  else if (picture.kind == pu::Picture::Kind::Time)
    for (int hour : {8, 18, 20, 23}) samples.push_back(TimeFromHms(hour, 48, 58));
  if (samples.empty()) return 0;
  int text = 0;
  for (int64_t v : samples)
    text = std::max(text, w->fontMetrics().horizontalAdvance(Q(pu::FormatPicture(picture, pu::Value{v}))));
  // One pixel more than the style's focus-frame margin, taken on each side.
  const int margin = w->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
  return text + 2 * margin + DluX(w, c.offset) + 1;
}
// What a column needs to show its header text whole (0 without one); with
// `marked`, also a sort's direction marker after it ("[+]", "[-2]") and the
// text's shift while the header is pressed.
int HeaderWidth(const QWidget* w, const pu::ListColumn& c, bool marked = false) {
  if (c.header.empty()) return 0;
  const int margin = w->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, w);
  const QFontMetrics m = w->fontMetrics();
  // The marker room is the wider of a rising and a falling marker with one digit, plus one dialog
  // unit of gap.
  const int marker =
      marked ? std::max(m.horizontalAdvance(QStringLiteral("[+9]")), m.horizontalAdvance(QStringLiteral("[-9]"))) +
                   DluX(w, 1)
             : 0;
  return m.horizontalAdvance(Q(c.header)) + marker + 2 * margin + DluX(w, c.headerOffset) + 2;
}
// What a column with an icon needs to show the icon and its widest number
// beside it (the "A" column's icon and "1" ran into "Čas"): 0 for others.
int IconColumnWidth(const QWidget* w, const pu::ListColumn& c, int iconSide) {
  if (!c.icon) return 0;
  const pu::Picture picture = pu::Picture::Parse(c.picture);
  // An @nN picture reserves N digit widths beside the icon, measured as "0"s; any other picture
  // reserves one.
  const int digits = picture.kind == pu::Picture::Kind::Number && picture.width > 0 ? picture.width : 1;
  const int margin = w->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
  return iconSide + 2 * margin + w->fontMetrics().horizontalAdvance(QString(digits, QLatin1Char('0'))) +
         DluX(w, c.offset) + 4;
}
// A column's width in pixels.
int ColumnPixels(const QWidget* w, const pu::ListColumn& c, int iconSide = 16) {
  // The design width is a floor; the widest of the four needs wins.
  return std::max({DluX(w, c.width), FixedFormWidth(w, c), HeaderWidth(w, c), IconColumnWidth(w, c, iconSide)});
}
// The columns' widths in pixels. A list sorted by its headers (it has the
// header region of the sort) keeps room in each titled column for the
// sort's marker; the room comes from the widest column, as far as that
// one keeps what it needs, so the list is as wide as its format makes it.
std::vector<int> ColumnsPixels(const QWidget* w, const pu::RecordList& list, int iconSide) {
  std::vector<int> widths;
  for (int c = 1; c <= list.Columns(); ++c) widths.push_back(ColumnPixels(w, list.Column(c), iconSide));
  // Without a region control the list is not sorted by headers, and each column keeps its own
  // width.
  if (list.RegionControl() == 0 || widths.empty()) return widths;
  // On ties max_element picks the first widest column.
  const auto widest = static_cast<std::size_t>(std::max_element(widths.begin(), widths.end()) - widths.begin());
  int added = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const int marked = HeaderWidth(w, list.Column(static_cast<int>(i) + 1), true);
    if (marked <= widths[i]) continue;
    // The widest column's own growth is not counted in added. For example, widths 60, 120 and 50,
    // with marked needs of 80 and 70 in the first and third, give added = 40 and leave the widest
    // at max(keeps, 80).
    if (i != widest) added += marked - widths[i];
    widths[i] = marked;
  }
  const pu::ListColumn& donor = list.Column(static_cast<int>(widest) + 1);
  const int keeps = std::max({FixedFormWidth(w, donor), HeaderWidth(w, donor, true), IconColumnWidth(w, donor, iconSide)});
  // keeps includes the donor's own marked header width, so giving up room never cuts its marker,
  // date text or icon.
  widths[widest] = std::max(keeps, widths[widest] - added);
  return widths;
}

// Both 'R' and 'D' align right and 'C' centres; any other character, including 0, aligns left.
Qt::Alignment AlignOf(char justify) {
  switch (justify) {
    case 'R':
    case 'D': return Qt::AlignRight;
    case 'C': return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
  }
}

int MouseKey(Qt::MouseButton button, Qt::KeyboardModifiers m) {
  // Any button other than the right counts as the left. Ctrl+Shift with a right click gives 0x302.
  int key = button == Qt::RightButton ? kMouseRight : 0x01;
  if (m & Qt::ShiftModifier) key += 0x100;
  if (m & Qt::ControlModifier) key += 0x200;
  return key;
}

// The operator's input reaches a window only while it is open and on top.
bool TakesInput(const pu::RecordList& list) {
  const pu::Window& w = list.GetWindow();
  return w.IsOpen() && !w.Held();
}

// The page the list holds, a row per row, a column per column; a new row
// being edited in place after it.
class PageModel final : public QAbstractTableModel {
 public:
  PageModel(pu::RecordList& list, QObject* parent) : QAbstractTableModel(parent), list_(list) {}

  // Rows come from shown_, not from the list, so the count changes only inside Sync between the
  // begin/end calls the model framework requires.
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : shown_; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : list_.Columns(); }

  QVariant data(const QModelIndex& index, int role) const override {
    // The list counts rows and columns from 1 and Qt from 0.
    const int row = index.row() + 1, col = index.column() + 1;
    if (!index.isValid() || col > list_.Columns()) return {};
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(AlignOf(list_.Column(col).justify) | Qt::AlignVCenter);
    // The row in an edit shows what was typed in its columns.
    if (list_.Editing() && row == list_.EditRow() && list_.Editable(col) && role == Qt::DisplayRole)
      return Q(list_.EditText(col));
    if (row > list_.Rows()) return {};
    const pu::CellColors colors = list_.Colors(row, col);
    switch (role) {
      case Qt::DisplayRole: return Q(list_.Cell(row, col));
      // kNormalColor gives an empty QVariant, which leaves the view's palette in force.
      case Qt::ForegroundRole: return colors.fg != pu::kNormalColor ? QVariant(QBrush(ColorOf(colors.fg))) : QVariant();
      case Qt::BackgroundRole: return colors.bg != pu::kNormalColor ? QVariant(QBrush(ColorOf(colors.bg))) : QVariant();
      case Qt::DecorationRole: {
        const int icon = list_.Icon(row, col);
        // As an icon: drawn at the view's icon size, whatever the picture's.
        return icon > 0 ? QVariant(QIcon(Icon(icon))) : QVariant();
      }
      default: return {};
    }
  }

  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section >= list_.Columns()) return {};
    return Q(list_.Column(section + 1).header);
  }

  // Tells the views what changed: rows come and go, every cell and header
  // may have changed.
  void Sync() {
    // A new row being edited counts as one more row than the list holds.
    const int now = list_.Rows() + (list_.EditingNewRow() ? 1 : 0);
    if (now > shown_) {
      beginInsertRows({}, shown_, now - 1);
      shown_ = now;
      endInsertRows();
    } else if (now < shown_) {
      beginRemoveRows({}, now, shown_ - 1);
      shown_ = now;
      endRemoveRows();
    }
    // Every cell is reported changed, since the model cannot tell which of the list's cells
    // differ.
    if (shown_ > 0 && list_.Columns() > 0) emit dataChanged(index(0, 0), index(shown_ - 1, list_.Columns() - 1));
    if (list_.Columns() > 0) emit headerDataChanged(Qt::Horizontal, 0, list_.Columns() - 1);
  }

 private:
  QPixmap Icon(int n) const {
    const auto& files = list_.Icons();
    // Icons are numbered from 1 into list_.Icons(); 0 or an out-of-range number gives a null
    // pixmap. Each file is loaded once and cached by name for the model's lifetime; the cache is
    // mutable because data() is const.
    if (n < 1 || n > static_cast<int>(files.size())) return {};
    const std::string& file = files[static_cast<std::size_t>(n - 1)];
    auto it = icons_.find(file);
    if (it == icons_.end()) it = icons_.emplace(file, QPixmap::fromImage(LoadImage(file))).first;
    return it->second;
  }

  pu::RecordList& list_;
  // The row count the views have last been told about.
  int shown_ = 0;
  mutable std::map<std::string, QPixmap> icons_;
};

// Each cell's own colours, also when selected.
class CellDelegate final : public QStyledItemDelegate {
 public:
  CellDelegate(pu::RecordList& list, QObject* parent) : QStyledItemDelegate(parent), list_(list) {}
  // Set by ListTable::Render; 0 keeps the style's own row height.
  int rowHeight = 0;

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem o(option);
    if (index.column() < list_.Columns() && o.widget != nullptr) {
      // The column's offset from its side.
      const pu::ListColumn& c = list_.Column(index.column() + 1);
      const int shift = DluX(o.widget, c.offset);
      // Left-aligned text is inset from the left and right-aligned text from the right. Centred
      // text is not shifted, since AlignHCenter carries neither flag.
      if (AlignOf(c.justify) & Qt::AlignLeft) o.rect.setLeft(o.rect.left() + shift);
      if (AlignOf(c.justify) & Qt::AlignRight) o.rect.setRight(o.rect.right() - shift);
    }
    if (o.state & QStyle::State_Selected) {
      // Selected colours come from the list per cell; a cell without its own keeps the palette's
      // highlight.
      const pu::CellColors c = list_.Colors(index.row() + 1, index.column() + 1);
      if (c.selectedFg != pu::kNormalColor) o.palette.setColor(QPalette::HighlightedText, ColorOf(c.selectedFg));
      if (c.selectedBg != pu::kNormalColor) o.palette.setColor(QPalette::Highlight, ColorOf(c.selectedBg));
    }
    QStyledItemDelegate::paint(p, o, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    if (rowHeight > 0) s.setHeight(rowHeight);
    return s;
  }

 private:
  pu::RecordList& list_;
};

// The header: presses go to the list; a border press also resizes.
class ListHeader final : public QHeaderView {
 public:
  ListHeader(pu::RecordList& list, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), list_(list) {
    // Qt's click sorting and indicators are off because header presses are sent to the list, which
    // does its own sorting.
    setSectionsClickable(false);
    setSortIndicatorShown(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    setStretchLastSection(false);
  }

  // The pressed section's rectangle in the header.
  QRect SectionRect(int logical) const {
    return QRect(sectionViewportPosition(logical), 0, sectionSize(logical), height());
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // With input blocked, even a border resize is refused, since the base handler is not called.
    if (e->button() != Qt::LeftButton || !TakesInput(list_)) return;
    const QPoint pos = e->position().toPoint();
    const int logical = logicalIndexAt(pos);
    const bool border = OnBorder(pos.x());
    // Row 0 tells the list the press was on the header; the column is 1-based and the border flag
    // is passed along.
    list_.MouseDown(MouseKey(e->button(), e->modifiers()), 0, logical + 1, border);
    if (border) {
      QHeaderView::mousePressEvent(e);  // the resize
      return;
    }
    // From here until release, moves and the release are reported to the list instead of Qt.
    pressed_ = logical;
    inside_ = true;
  }
  // A double click is reported as another press.
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void mouseMoveEvent(QMouseEvent* e) override {
    // No section press is in progress, for example during a border resize, so Qt handles the move.
    if (pressed_ < 0) {
      QHeaderView::mouseMoveEvent(e);
      return;
    }
    const bool inside = SectionRect(pressed_).contains(e->position().toPoint());
    if (!TakesInput(list_)) return;
    // Crossing the pressed section's edge gives MouseIn or MouseOut, and staying on one side gives
    // MouseMove.
    if (inside != inside_)
      list_.RegionMouse(inside ? pu::EVENT::MouseIn : pu::EVENT::MouseOut, inside);
    else
      list_.RegionMouse(pu::EVENT::MouseMove, inside);
    inside_ = inside;
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (pressed_ < 0) {
      // After Qt ends a resize, the new widths go back to the list in dialog units.
      QHeaderView::mouseReleaseEvent(e);
      Resized();
      return;
    }
    const bool inside = SectionRect(pressed_).contains(e->position().toPoint());
    // Cleared before the input check, so later moves return to Qt even when the release is not
    // reported.
    pressed_ = -1;
    if (TakesInput(list_)) list_.RegionMouse(pu::EVENT::MouseUp, inside);
  }

  void paintSection(QPainter* p, const QRect& rect, int logical) const override {
    if (!rect.isValid() || logical >= list_.Columns()) return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logical;
    // Drawn raised and enabled whatever the header's state, because the list, not Qt, tracks
    // presses.
    opt.state |= QStyle::State_Enabled | QStyle::State_Raised;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, p, this);
    const pu::ListColumn& c = list_.Column(logical + 1);
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    QRect text = rect.adjusted(margin, 0, -margin, 0);
    const int shift = DluX(this, c.headerOffset);
    const Qt::Alignment a = AlignOf(c.headerJustify);
    // Left or right text is inset by the header offset, while centred text is moved right by it.
    if (a & Qt::AlignLeft)
      text.setLeft(text.left() + shift);
    else if (a & Qt::AlignRight)
      text.setRight(text.right() - shift);
    else
      text.translate(shift, 0);
    // Saving the painter keeps the clip and pen from leaking into the next section.
    p->save();
    p->setClipRect(rect);
    p->setPen(palette().color(QPalette::ButtonText));
    p->drawText(text, a | Qt::AlignVCenter, Q(c.header));
    // The sort region's column is drawn as a sunken two-pixel panel when the list sets an outer
    // bevel.
    if (list_.RegionShown() && list_.RegionColumn() == logical + 1 && list_.RegionBevelOuter() != 0)
      qDrawShadePanel(p, rect, palette(), true, 2);
    p->restore();
  }

 private:
  // On the border of a column the operator may resize: the section's right
  // edge, or its left edge when the section before may be resized.
  bool OnBorder(int x) const {
    // With a 4 px grip and a section spanning 100 to 180, x = 177 is its right border when the
    // section is Interactive. x = 102 is the previous section's border when that one is
    // Interactive.
    const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    const int logical = logicalIndexAt(x);
    if (logical < 0) return false;
    const int left = sectionViewportPosition(logical), right = left + sectionSize(logical);
    if (right - x <= grip && sectionResizeMode(logical) == Interactive) return true;
    const int visual = visualIndex(logical);
    if (x - left < grip && visual > 0) return sectionResizeMode(logicalIndex(visual - 1)) == Interactive;
    return false;
  }
  void Resized() {
    // Truncates through ToDluX, so a width can drift down one unit each time it is stored.
    for (int i = 0; i < count() && i < list_.Columns(); ++i) list_.SetColumnWidth(i + 1, ToDluX(this, sectionSize(i)));
  }

  pu::RecordList& list_;
  int pressed_ = -1;
  bool inside_ = false;
};

// The rows: presses, keys and the wheel go to the list.
class ListTable final : public QTreeView {
 public:
  ListTable(pu::RecordList& list, QWidget* parent) : QTreeView(parent), list_(list) {
    model_ = new PageModel(list, this);
    delegate_ = new CellDelegate(list, this);
    setHeader(new ListHeader(list, this));
    setModel(model_);
    setItemDelegate(delegate_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Uniform heights let Qt size every row from one row, matching the delegate's fixed rowHeight.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Qt's editing is off; in-place editing uses editor_, placed by RenderEdit.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The page holds only the rows that fit, so the view never scrolls vertically. The ListBox's
    // separate bar stands for the whole record set.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list's frame goes round the rows and the scroll bar together.
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setIconSize(QSize(16, 16));
    // A child of the viewport, so visualRect coordinates place it directly over the cell.
    editor_ = new QLineEdit(viewport());
    editor_->hide();
    // The filter takes Enter, Escape, Tab and Backtab before the line edit sees them.
    editor_->installEventFilter(&keys_);
    keys_.table = this;
    // textEdited fires only on the operator's typing, not on setText, so texts the list itself
    // gives are not echoed back to it.
    QObject::connect(editor_, &QLineEdit::textEdited, editor_, [this](const QString& t) {
      if (list_.Editing()) list_.EditType(list_.EditColumn(), t.toStdString());
    });
  }

  PageModel* Model() const { return model_; }
  // What the columns take once sized; -1 before.
  int ColumnsWidth() const { return sized_ ? header()->length() : -1; }

  // The order matters: sizes first, then Sync so the selected index exists, then the editor placed
  // over a laid-out cell, then Fit with the final row height.
  void Render() {
    const int lineHeight = list_.GetControl().LineHeight();
    delegate_->rowHeight = lineHeight > 0 ? DluY(this, lineHeight) : 0;
    // Icons fit in the row.
    const int side = delegate_->rowHeight > 4 ? std::min(16, delegate_->rowHeight - 2) : 16;
    if (iconSize() != QSize(side, side)) setIconSize(QSize(side, side));
    auto* h = static_cast<ListHeader*>(header());
    // Sized once, and again when the list becomes sorted by its headers.
    const bool marked = list_.RegionControl() != 0;
    // Later renders do not reset widths the operator has dragged, unless the sort region appears
    // or goes away.
    if ((!sized_ || marked != marked_) && list_.Columns() > 0) {
      sized_ = true;
      marked_ = marked;
      const std::vector<int> widths = ColumnsPixels(this, list_, side);
      for (int c = 1; c <= list_.Columns(); ++c) {
        h->resizeSection(c - 1, widths[static_cast<std::size_t>(c - 1)]);
        h->setSectionResizeMode(c - 1, list_.Column(c).resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
      }
      if (parentWidget() != nullptr) parentWidget()->updateGeometry();  // the list box's width follows
    }
    model_->Sync();
    const int sel = list_.Selected();
    // The list's selection is 1-based, and 0 clears Qt's selection.
    if (sel > 0)
      selectionModel()->setCurrentIndex(model_->index(sel - 1, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
      selectionModel()->clearSelection();
    h->viewport()->update();
    viewport()->update();
    RenderEdit();
    Fit();
  }

  // The rows that fit go to the list as its page.
  void Fit() {
    // Falls back to the first row's hint when no line height is set; sizeHintForRow may give -1,
    // hence the floor of 1.
    const int rowHeight = std::max(1, delegate_->rowHeight > 0 ? delegate_->rowHeight : sizeHintForRow(0));
    // A row shorter than the font counts as a font line. A 200 px viewport with 20 px rows gives
    // 10 items, and at least one.
    const int fits = std::max(1, viewport()->height() / std::max(rowHeight, fontMetrics().height()));
    // The list is told only on a change, and not while its window is held.
    if (fits != list_.Items() && TakesInput(list_)) list_.SetItems(fits);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Focus is taken even when input is blocked.
    setFocus(Qt::MouseFocusReason);
    if (!TakesInput(list_)) return;
    const QPoint pos = e->position().toPoint();
    const QModelIndex at = indexAt(pos);
    // Clicks below the rows, or on a new row being edited, are ignored.
    if (!at.isValid() || at.row() >= list_.Rows()) return;
    const int column = header()->logicalIndexAt(pos.x()) + 1;
    list_.MouseDown(MouseKey(e->button(), e->modifiers()), at.row() + 1, column, false);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    const QModelIndex at = indexAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton && at.isValid() && at.row() < list_.Rows() && TakesInput(list_))
      list_.Activate(at.row() + 1);
  }
  // Empty so Qt's drag selection cannot change rows; the selection follows the list through
  // Render.
  void mouseMoveEvent(QMouseEvent*) override {}
  void mouseReleaseEvent(QMouseEvent*) override {}
  void wheelEvent(QWheelEvent* e) override {
    if (!TakesInput(list_)) return;
    // One wheel notch of 120 gives three scroll steps. Deltas under 40, as from fine-grained
    // touchpads, give none and are dropped.
    const int steps = e->angleDelta().y() / 40;
    for (int i = 0; i < std::abs(steps); ++i) list_.Scroll(steps > 0 ? pu::EVENT::ScrollUp : pu::EVENT::ScrollDown);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (!TakesInput(list_)) return;
    switch (e->key()) {
      case Qt::Key_Up: list_.Scroll(pu::EVENT::ScrollUp); return;
      case Qt::Key_Down: list_.Scroll(pu::EVENT::ScrollDown); return;
      case Qt::Key_PageUp: list_.Scroll(pu::EVENT::PageUp); return;
      case Qt::Key_PageDown: list_.Scroll(pu::EVENT::PageDown); return;
      case Qt::Key_Home: list_.Scroll(pu::EVENT::ScrollTop); return;
      case Qt::Key_End: list_.Scroll(pu::EVENT::ScrollBottom); return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (list_.Selected() > 0) list_.Activate(list_.Selected());
        return;
      case Qt::Key_Backspace: list_.TypeLocator("\b"); return;
      default: break;
    }
    const QString t = e->text();
    // Printable text without Ctrl or Alt goes to the list's locator; everything else falls to Qt's
    // default handling below.
    if (!t.isEmpty() && t.at(0).isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      list_.TypeLocator(t.toStdString());
      return;
    }
    QTreeView::keyPressEvent(e);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    if (!TakesInput(list_) || list_.PopupItems().empty()) return;
    const QModelIndex at = indexAt(e->pos());
    // A right click on an unselected row first selects it through the list, so the menu acts on
    // that row.
    if (at.isValid() && at.row() < list_.Rows() && at.row() + 1 != list_.Selected())
      list_.MouseDown(kMouseRight, at.row() + 1, at.column() + 1, false);
    // The menu deletes itself on close. Input is checked again when an item is chosen, because the
    // window may be held while the menu is open. Items are numbered from 1.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto& items = list_.PopupItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
      QAction* a = menu->addAction(Q(items[i].text));
      a->setEnabled(items[i].enabled);
      const int item = static_cast<int>(i) + 1;
      QObject::connect(a, &QAction::triggered, menu, [this, item] {
        if (TakesInput(list_)) list_.ChoosePopup(item);
      });
    }
    menu->popup(e->globalPos());  // no loop of its own
  }
  void resizeEvent(QResizeEvent* e) override {
    QTreeView::resizeEvent(e);
    Fit();
  }

 private:
  // The in-place editor's keys.
  struct EditKeys final : QObject {
    ListTable* table = nullptr;
    bool eventFilter(QObject*, QEvent* e) override {
      // Only key presses are filtered; other events reach the editor.
      if (e->type() != QEvent::KeyPress) return false;
      const auto* k = static_cast<QKeyEvent*>(e);
      int key = 0;
      switch (k->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: key = 0x0D; break;
        case Qt::Key_Escape: key = 0x1B; break;
        case Qt::Key_Tab: key = 0x09; break;
        // Backtab gets Tab's code plus the 0x100 Shift bit, as in MouseKey.
        case Qt::Key_Backtab: key = 0x109; break;
        default: return false;
      }
      if (TakesInput(table->list_)) table->list_.EditKey(key);
      // The four keys are swallowed even when input is blocked, so the line edit never acts on
      // them.
      return true;
    }
  };

  void RenderEdit() {
    if (!list_.Editing()) {
      if (editor_->isVisible()) {
        editor_->hide();
        // Focus returns to the table so list keys work again once the editor is hidden.
        setFocus(Qt::OtherFocusReason);
      }
      return;
    }
    const int col = list_.EditColumn();
    // EditRow may be the new row after the page's rows, which exists in the model only while
    // editing.
    const QRect cell = visualRect(model_->index(list_.EditRow() - 1, col - 1));
    editor_->setGeometry(cell);
    const QString text = Q(list_.EditText(col));
    // A text the list gives (the cell's value, or one shown back after a
    // refusal) is selected whole: what the operator types replaces it.
    const bool given = editor_->text() != text || editColumn_ != col || !editor_->isVisible();
    if (given) editor_->setText(text);
    editColumn_ = col;
    editor_->show();
    editor_->setFocus(Qt::OtherFocusReason);
    if (given) editor_->selectAll();
  }

  pu::RecordList& list_;
  PageModel* model_;
  CellDelegate* delegate_;
  QLineEdit* editor_;
  EditKeys keys_;
  int editColumn_ = 0;
  bool sized_ = false;
  // Compared with the list's current state in Render to decide whether the columns must be sized
  // again.
  bool marked_ = false;  // sized with room for the sort's markers
};

// The list and its scroll bar.
class ListBox final : public QFrame {
 public:
  ListBox(pu::RecordList& list, QWidget* host) : QFrame(host), list_(list) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    table_ = new ListTable(list, this);
    bar_ = new QScrollBar(Qt::Vertical, this);
    row->addWidget(table_, 1);
    row->addWidget(bar_);
    // Focusing the box focuses the table, where keys are handled.
    setFocusProxy(table_);
    // The bar moves itself on these actions, but the next Render sets it back to the list's actual
    // position.
    QObject::connect(bar_, &QScrollBar::actionTriggered, bar_, [this](int action) {
      if (!TakesInput(list_)) return;
      switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: list_.Scroll(pu::EVENT::ScrollDown); break;
        case QAbstractSlider::SliderSingleStepSub: list_.Scroll(pu::EVENT::ScrollUp); break;
        case QAbstractSlider::SliderPageStepAdd: list_.Scroll(pu::EVENT::PageDown); break;
        case QAbstractSlider::SliderPageStepSub: list_.Scroll(pu::EVENT::PageUp); break;
        case QAbstractSlider::SliderToMinimum: list_.Scroll(pu::EVENT::ScrollTop); break;
        case QAbstractSlider::SliderToMaximum: list_.Scroll(pu::EVENT::ScrollBottom); break;
        default: break;
      }
    });
    QObject::connect(bar_, &QScrollBar::sliderReleased, bar_, [this] {
      // A thumb drag is reported once, on release, as the thumb's position.
      if (TakesInput(list_)) list_.DragThumb(bar_->sliderPosition());
    });
  }

  void Render() {
    table_->Render();
    // beyond is the number of records not on the page; the bar spans 0 to beyond, clamped to int.
    const int64_t beyond = std::max<int64_t>(0, list_.ViewRecords() - list_.Rows());
    bar_->setRange(0, static_cast<int>(std::min<int64_t>(beyond, 0x7fffffff)));
    bar_->setPageStep(std::max(1, list_.Rows()));
    // During a drag the thumb stays where the operator holds it.
    if (!bar_->isSliderDown()) bar_->setValue(static_cast<int>(std::min<int64_t>(list_.RecordsBefore(), 0x7fffffff)));
    bar_->setEnabled(beyond > 0);
  }

  // Wide enough for every column, the scroll bar and the frame: a list
  // whose columns fit shows no horizontal scroll bar.
  QSize sizeHint() const override {
    int width = bar_->sizeHint().width() + 2 * frameWidth();
    // Before the first sizing the widths are computed the same way Render will, so the hint does
    // not change once the columns are sized.
    if (const int columns = table_->ColumnsWidth(); columns >= 0)
      width += columns;
    else
      for (const int w : ColumnsPixels(this, list_, table_->iconSize().width())) width += w;
    // The height is a fixed twelve lines of the font.
    return {width, 12 * fontMetrics().height()};
  }

 private:
  pu::RecordList& list_;
  ListTable* table_;
  QScrollBar* bar_;
};

// A drop list: a combo box whose popup shows the columns.
class DropBox final : public QComboBox {
 public:
  DropBox(pu::RecordList& list, QWidget* host) : QComboBox(host), list_(list) {
    model_ = new PageModel(list, this);
    setModel(model_);
    // A tree view with its header hidden lets the popup show every column; the closed box shows
    // only column 0.
    auto* view = new QTreeView;
    view->setHeaderHidden(true);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    setView(view);
    setModelColumn(0);
    QObject::connect(this, &QComboBox::activated, this, [this](int index) {
      // activated comes only from the operator's choice. The choice goes to the window with the
      // control's label and a 1-based index.
      if (TakesInput(list_)) list_.GetWindow().Choose(list_.GetControl().Label(), index + 1);
    });
  }

  void Render() {
    model_->Sync();
    auto* v = static_cast<QTreeView*>(view());
    // Widths are set again on every render and leave no room for sort markers, since the header is
    // hidden.
    for (int c = 1; c <= list_.Columns(); ++c) v->setColumnWidth(c - 1, ColumnPixels(this, list_.Column(c)));
    const int sel = list_.GetControl().Choice();
    // Choice is 1-based, so 0 gives -1 and clears the box. A programmatic setCurrentIndex does not
    // emit activated, so this does not loop back to Choose.
    if (currentIndex() != sel - 1) setCurrentIndex(sel - 1);
  }

 private:
  pu::RecordList& list_;
  PageModel* model_;
};

}  // namespace

pu::RecordList* RecordListOf(const pu::Control& c) {
  // Gives nullptr for other control kinds, and for a List or DropList whose source is not a
  // RecordList.
  if (c.Kind() != pu::ControlKind::List && c.Kind() != pu::ControlKind::DropList) return nullptr;
  return dynamic_cast<pu::RecordList*>(c.Source());
}

// Gives nullptr when the control has no record list. The new widget keeps a reference to the list,
// not a copy.
QWidget* MakeRecordList(QWidget* host, pu::Control& c) {
  pu::RecordList* list = RecordListOf(c);
  if (list == nullptr) return nullptr;
  if (c.Kind() == pu::ControlKind::DropList) return new DropBox(*list, host);
  return new ListBox(*list, host);
}

// The property is ignored and every call renders the whole widget. Widgets that are neither boxes
// made here are left alone.
void RenderRecordList(QWidget* widget, pu::Control& c, pu::Property) {
  if (RecordListOf(c) == nullptr) return;
  if (auto* box = dynamic_cast<ListBox*>(widget))
    box->Render();
  else if (auto* drop = dynamic_cast<DropBox*>(widget))
    drop->Render();
}

}  // namespace platform::qt
