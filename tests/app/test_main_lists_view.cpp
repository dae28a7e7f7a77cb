// The main window's lists in the Qt view (offscreen, or on a display under
// tests/on_display.sh), used as the operator uses them: the task list
// sorted by a click on its real header, its rows painted in their colours,
// and the output list in an edit; both lists with one row, a full page and
// none, and a new output row of a full page. With VELORN_SCREENSHOTS naming
// a folder the window is saved there (main-task-list-sorted.png,
// main-output-list-edit.png, main-lists-*.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/main_window.h"
#include "platform/msgbox.h"
#include "platform/qt/qtview.h"
#include "platform/stdtime.h"
#include "tests/support/main_window_view.h"
#include "tests/support/qt_main.h"
#include "tests/support/task_window.h"

namespace {

namespace pu = platform::ui;
namespace ui = app::ui;
using platform::TimeFromHms;
using Texts = std::vector<std::string>;

enum Column { kA = 1, kCas, kOpakovani, kPrvni, kPopis, kNaposledy };

platform::qt::QtView& View() { return testsupport::TestView(); }

void Settle() {
  View().Flush();
  QApplication::processEvents();
}

void When(std::function<bool()> ready, std::function<void()> then) {
  testsupport::WhenMain(std::move(ready), std::move(then), "the main window's lists", 800);
}

QTreeView* Tree(pu::Window& w, const char* label) {
  QWidget* box = View().ControlWidget(w, label);
  return box != nullptr ? box->findChild<QTreeView*>() : nullptr;
}

Texts Column(QTreeView* tree, int column) {
  Texts out;
  for (int r = 0; r < tree->model()->rowCount(); ++r)
    out.push_back(tree->model()->data(tree->model()->index(r, column - 1)).toString().toStdString());
  return out;
}

// Whether the row's description is painted with a pixel near the colour.
bool Painted(QTreeView* tree, int row, QColor colour) { return testsupport::Painted(tree, row, kPopis, colour); }

class MainListsView : public testsupport::MainWindowViewTest {
 protected:
  void SetUp() override {
    MainWindowViewTest::SetUp();
    WriteOutputs({"Hala", "Sál", "Dvůr"});
    using testsupport::TaskWindow;
    TaskWindow::AddTask("ryba", TimeFromHms(7, 0, 0), 0, 1);  // inactive: red
    TaskWindow::AddTask("Beta", TimeFromHms(8, 0, 0), 1, 0);
    TaskWindow::AddTask("čaj", TimeFromHms(11, 0, 0), 1, 1);  // deletes itself: orange
    TaskWindow::AddTask("Ahoj", TimeFromHms(12, 0, 0), 1, 0);
  }
};

TEST_F(MainListsView, TheTaskListSortedByItsHeaderInItsColoursAndTheOutputListInAnEdit) {
  ui::MainWindow main(port_.Ops());
  pu::Window& w = main.Win();
  QTreeView* tasks = nullptr;
  QTreeView* outputs = nullptr;
  QTabWidget* sheet = nullptr;
  When([&] { return testsupport::ShownConnected(w); },
       [&] {
         sheet = View().NativeOf(w)->findChild<QTabWidget*>();
         ASSERT_NE(sheet, nullptr);
         sheet->setCurrentIndex(1);
         Settle();
         tasks = Tree(w, "?LIST");
         ASSERT_NE(tasks, nullptr);
         EXPECT_EQ(Column(tasks, kPopis), (Texts{"ryba", "Beta", "čaj", "Ahoj"}));
         // A plain row selected, then a click on "Popis úlohy".
         QTest::mouseClick(tasks->viewport(), Qt::LeftButton, {},
                           tasks->visualRect(tasks->model()->index(1, kPopis - 1)).center());
         When([&] { return main.Lists().Tasks().Selected() == 2; },
              [&] {
                QHeaderView* h = tasks->header();
                QTest::mouseClick(
                    h->viewport(), Qt::LeftButton, {},
                    {h->sectionViewportPosition(kPopis - 1) + h->sectionSize(kPopis - 1) / 2, h->height() / 2});
                When(
                    [&] {
                      return tasks->model()->headerData(kPopis - 1, Qt::Horizontal).toString() == "Popis úlohy[+]";
                    },
                    [&] {
                      Settle();
                      EXPECT_EQ(Column(tasks, kPopis), (Texts{"Ahoj", "Beta", "čaj", "ryba"}));
                      EXPECT_EQ(main.Lists().Tasks().Cell(main.Lists().Tasks().Selected(), kPopis), "Beta");
                      const QColor red(0xFF, 0, 0), orange(0xFF, 0x80, 0);
                      EXPECT_TRUE(Painted(tasks, 3, red)) << "inactive";
                      EXPECT_TRUE(Painted(tasks, 2, orange)) << "deletes itself";
                      EXPECT_FALSE(Painted(tasks, 0, red) || Painted(tasks, 0, orange)) << "plain";
                      testsupport::Shot(View().NativeOf(w), "main-task-list-sorted");
                      sheet->setCurrentIndex(2);
                      Settle();
                      outputs = Tree(w, "?LIST:2");
                      ASSERT_NE(outputs, nullptr);
                      QTest::mouseClick(outputs->viewport(), Qt::LeftButton, {},
                                        outputs->visualRect(outputs->model()->index(1, 1)).center());
                      QTest::mouseClick(View().ControlWidget(w, "?CHANGE:2"), Qt::LeftButton);
                      When([&] { return main.Lists().Outputs().Editing(); },
                           [&] {
                             Settle();
                             auto* entry = outputs->viewport()->findChild<QLineEdit*>();
                             ASSERT_NE(entry, nullptr);
                             EXPECT_TRUE(entry->isVisible());
                             EXPECT_EQ(entry->text().toStdString(), "2");
                             testsupport::Shot(View().NativeOf(w), "main-output-list-edit");
                             QTest::keyClick(entry, Qt::Key_Escape);
                             When([&] { return !main.Lists().Outputs().Editing(); },
                                  [&] { w.Post(pu::EVENT::CloseDown); });
                           });
                    });
              });
       });
  main.Run();
  EXPECT_FALSE(w.IsOpen());
}

// The operator's keys, each to the widget with the focus (the entry when
// the window has none to give).
void Type(QWidget* fallback, const QString& text) {
  for (const QChar c : text) {
    QWidget* to = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : fallback;
    const int key = c.isDigit() || (c.unicode() < 0x80 && c.isLetter()) ? int{c.toUpper().unicode()}
                                                                       : int{Qt::Key_unknown};
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(to, &press);
    QApplication::sendEvent(to, &release);
  }
}

// Stages run one after the other, each once its condition holds.
struct Stage {
  std::function<bool()> ready;
  std::function<void()> act;
};
void Play(std::shared_ptr<std::vector<Stage>> stages, std::size_t i = 0) {
  if (i >= stages->size()) return;
  When((*stages)[i].ready, [stages, i] {
    Settle();
    (*stages)[i].act();
    Play(stages, i + 1);
  });
}

// The main window shown and connected: the tab of that index, then.
Stage OnTab(pu::Window& w, int tab, std::function<void()> then) {
  return {[&w] {
            return View().NativeOf(w) != nullptr && View().NativeOf(w)->isVisible() &&
                   w["?KOMUNIKACE"].Text() == "Připojeno";
          },
          [&w, tab, then = std::move(then)] {
            View().NativeOf(w)->findChild<QTabWidget*>()->setCurrentIndex(tab);
            Settle();
            then();
          }};
}

Texts StoredOutputs() {
  platform::rec::File<app::data::OutputsRecord> f(app::data::OutputsDecl());
  EXPECT_EQ(f.Open(), 0);
  f.SetKeyOrder(app::data::OUT_KeyCislo);
  Texts out;
  while (f.Next() == 0) out.push_back(std::to_string(f.rec.CISLO) + " " + f.rec.NAZEV);
  return out;
}

// What the operator types into the number cell replaces the number there:
// "Vlož" proposes the next free number, selected whole; "5", Tab, a name and
// Enter store 5 and the name. "Edituj" on it and a new number: replaced. A
// number that does not fit the column's picture is refused when Tab leaves
// the cell or Enter takes the row: the cell shows its number again, the edit
// stays on it and the list beeps; nothing is stored half-typed.
TEST_F(MainListsView, ATypedOutputNumberReplacesTheProposedOneAndOneThatDoesNotFitIsRefused) {
  ui::MainWindow main(port_.Ops());
  pu::Window& w = main.Win();
  int beeps = 0;
  platform::SetBeepView([&](platform::BoxIcon) { ++beeps; });
  ui::OutputList& list = main.Lists().Outputs();
  QTreeView* tree = nullptr;
  QLineEdit* entry = nullptr;
  const auto cellOf = [&](int row, int column) {
    return tree->visualRect(tree->model()->index(row - 1, column - 1)).center();
  };
  const auto rowOf = [&](const std::string& name) {
    for (int r = 1; r <= list.Rows(); ++r)
      if (list.Cell(r, 2) == name) return r;
    return 0;
  };
  // Starts the change of the row that holds the name.
  const auto change = [&](const std::string& name) {
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cellOf(rowOf(name), 2));
    QTest::mouseClick(View().ControlWidget(w, "?CHANGE:2"), Qt::LeftButton);
  };
  const auto key = [&](Qt::Key k) {
    QWidget* to = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : entry;
    QTest::keyClick(to, k);
  };
  const auto editing = [&](int column) {
    return list.Editing() && list.EditColumn() == column && entry != nullptr && entry->isVisible();
  };
  auto stages = std::make_shared<std::vector<Stage>>();
  *stages = {
      OnTab(w, 2, [&] {
        tree = Tree(w, "?LIST:2");
        ASSERT_NE(tree, nullptr);
        entry = tree->viewport()->findChild<QLineEdit*>();
        QTest::mouseClick(View().ControlWidget(w, "?INSERT:2"), Qt::LeftButton);
      }),
      {[&] { return list.EditingNewRow() && editing(1); },
       [&] {
         EXPECT_EQ(entry->text().toStdString(), "4") << "the next free number";
         EXPECT_EQ(entry->selectedText(), entry->text()) << "the proposed number is selected whole";
         Type(entry, "5");
         key(Qt::Key_Tab);
       }},
      {[&] { return editing(2); },
       [&] {
         EXPECT_EQ(tree->model()->data(tree->model()->index(3, 0)).toString().toStdString(), "5")
             << "the new row shows the number typed";
         Type(entry, QStringLiteral("Jídelna"));
         testsupport::Shot(View().NativeOf(w), "main-output-typed");
         key(Qt::Key_Return);
       }},
      {[&] { return !list.Editing(); },
       [&] {
         EXPECT_EQ(StoredOutputs(), (Texts{"1 Hala", "2 Sál", "3 Dvůr", "5 Jídelna"}));
         change("Jídelna");
       }},
      {[&] { return editing(1); },
       [&] {
         EXPECT_EQ(entry->text().toStdString(), "5");
         EXPECT_EQ(entry->selectedText(), entry->text());
         // A click inside the text places the cursor there.
         QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(entry->width() - 3, entry->height() / 2));
         EXPECT_TRUE(entry->selectedText().isEmpty()) << "a click selects nothing";
         entry->selectAll();
         Type(entry, "7");
         key(Qt::Key_Return);
       }},
      {[&] { return !list.Editing(); },
       [&] { EXPECT_EQ(StoredOutputs(), (Texts{"1 Hala", "2 Sál", "3 Dvůr", "7 Jídelna"})); }},
  };
  // Typed into the number of "Dvůr" (3), then Tab or Enter.
  struct Typed {
    const char* typed;
    Qt::Key key;
    const char* shown;  // what the cell shows after the key
    bool refused;       // beep, the edit stays on the number
    bool stays;         // the edit stays open (Esc ends it)
    const char* stored;  // Dvůr's number afterwards
  };
  static const Typed kTyped[] = {
      {"1000", Qt::Key_Return, "3", true, true, "3"},    // beyond @N3
      {"1000", Qt::Key_Tab, "3", true, true, "3"},       // Tab does not leave it
      {"abc", Qt::Key_Return, "3", true, true, "3"},
      {"-4", Qt::Key_Return, "3", true, true, "3"},      // no sign in @N3
      {"0", Qt::Key_Return, "0", false, true, "3"},      // required: no number, no beep
      {"12", Qt::Key_Return, "", false, false, "12"},
      {"999", Qt::Key_Return, "", false, false, "999"},  // the widest that fits
  };
  std::string name = "Dvůr";
  for (const Typed& t : kTyped) {
    stages->push_back({[&] { return !list.Editing(); }, [&, name] { change(name); }});
    stages->push_back({[&] { return editing(1); },
                       [&, t] {
                         beeps = 0;
                         Type(entry, QString::fromUtf8(t.typed));
                         key(t.key);
                       }});
    stages->push_back({[&, t] { return pu::ThisThreadQueue().Size() == 0 && (t.stays ? editing(1) : !list.Editing()); },
                       [&, t] {
                         const std::string what = std::string(t.typed) + (t.key == Qt::Key_Tab ? " Tab" : " Enter");
                         EXPECT_EQ(beeps, t.refused ? 1 : 0) << what;
                         EXPECT_EQ(list.Editing(), t.stays) << what;
                         if (t.stays) {
                           EXPECT_EQ(list.EditColumn(), 1) << what;
                           EXPECT_EQ(entry->text().toStdString(), t.shown) << what;
                           if (t.refused) {
                             EXPECT_EQ(entry->selectedText(), entry->text()) << what << ": shown back whole";
                           }
                           key(Qt::Key_Escape);
                         }
                         Texts want{"1 Hala", "2 Sál", "7 Jídelna"};
                         want.push_back(std::string(t.stored) + " Dvůr");
                         std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
                           return std::stoi(a) < std::stoi(b);
                         });
                         EXPECT_EQ(StoredOutputs(), want) << what;
                       }});
  }
  stages->push_back({[&] { return !list.Editing(); }, [&] { w.Post(pu::EVENT::CloseDown); }});
  Play(stages);
  main.Run();
  platform::SetBeepView(nullptr);
  EXPECT_FALSE(w.IsOpen());
}

// The task list sorted by each column in turn, both directions, by clicks
// on its real header: each header shows its whole title and its marker
// within its section at the widths the list's format gives. Saved as
// task-list-sorted-<column>-<up|down>.png.
TEST_F(MainListsView, EachSortedHeaderShowsItsWholeTitleAndMarker) {
  ui::MainWindow main(port_.Ops());
  pu::Window& w = main.Win();
  QTreeView* tasks = nullptr;
  const auto header = [&](int column) {
    return tasks->model()->headerData(column - 1, Qt::Horizontal).toString();
  };
  const auto click = [&](int column) {
    QHeaderView* h = tasks->header();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      {h->sectionViewportPosition(column - 1) + h->sectionSize(column - 1) / 2, h->height() / 2});
  };
  const auto expectWhole = [&](const std::string& what) {
    QHeaderView* h = tasks->header();
    const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    for (int c = 1; c <= h->count(); ++c) {
      const int needs = h->fontMetrics().horizontalAdvance(header(c)) + 2 * margin;
      EXPECT_LE(needs, h->sectionSize(c - 1)) << what << ": \"" << header(c).toStdString() << "\" cut";
    }
  };
  auto stages = std::make_shared<std::vector<Stage>>();
  stages->push_back(OnTab(w, 1, [&] {
    tasks = Tree(w, "?LIST");
    ASSERT_NE(tasks, nullptr);
  }));
  for (int column : {kA, kCas, kPrvni, kPopis, kNaposledy})  // "Opakování" shows no field of the file: it does not sort
    for (const char* sign : {"+", "-"}) {
      const std::string name = "task-list-sorted-" + std::to_string(column) + (*sign == '+' ? "-up" : "-down");
      stages->push_back({[] { return true; }, [&, column] { click(column); }});
      stages->push_back({[&, column, sign] { return header(column).endsWith(QString("[") + sign + "]"); },
                         [&, name] {
                           Settle();
                           expectWhole(name);
                           testsupport::Shot(View().NativeOf(w), name.c_str());
                         }});
    }
  stages->push_back({[] { return true; }, [&] { w.Post(pu::EVENT::CloseDown); }});
  Play(stages);
  main.Run();
  EXPECT_FALSE(w.IsOpen());
}

// The lists as the operator meets them: with one row, with more rows than a
// page and with none. Each list shows its columns whole within it (the "A"
// column's icon and number beside it), no horizontal scroll bar while its
// columns fit, and its scroll bar inside its frame; the window lies on the
// screen. On a full page, "Vlož" shows the new output row whole.
class MainListsShown : public testsupport::MainWindowViewTest {
 protected:
  void Fill(int tasks, int outputs) {
    std::vector<std::string> names;
    for (int k = 1; k <= outputs; ++k) names.push_back("Zóna " + std::to_string(k));
    WriteOutputs(names);
    for (int i = 0; i < tasks; ++i)
      testsupport::TaskWindow::AddTask("Hlášení " + std::to_string(i + 1), TimeFromHms(6, i, 0),
                                       static_cast<uint8_t>(i % 3 != 1), static_cast<uint8_t>(i % 3 == 2));
  }

  static void ExpectListShown(pu::Window& w, const char* label, const std::string& what) {
    QWidget* box = View().ControlWidget(w, label);
    QTreeView* tree = Tree(w, label);
    ASSERT_NE(tree, nullptr) << what;
    auto* bar = box->findChild<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(bar, nullptr) << what;
    EXPECT_TRUE(box->contentsRect().contains(bar->geometry())) << what << ": the scroll bar outside the frame";
    EXPECT_TRUE(box->contentsRect().contains(tree->geometry())) << what;
    EXPECT_FALSE(tree->horizontalScrollBar()->isVisible()) << what << ": a horizontal scroll bar";
    QHeaderView* h = tree->header();
    EXPECT_LE(h->length(), tree->viewport()->width()) << what;
    // Each cell's text, with its icon beside it, within its column.
    const int margin = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
    for (int r = 0; r < tree->model()->rowCount(); ++r)
      for (int c = 0; c < h->count(); ++c) {
        const QModelIndex i = tree->model()->index(r, c);
        const bool icon = !tree->model()->data(i, Qt::DecorationRole).isNull();
        const int needs = tree->fontMetrics().horizontalAdvance(tree->model()->data(i).toString()) + margin +
                          (icon ? tree->iconSize().width() + 4 : 0);
        EXPECT_GE(h->sectionSize(c), needs) << what << ": row " << r + 1 << ", column " << c + 1 << " cut";
      }
  }

  // Shows both lists, checks and saves them; on a full page, "Vlož" too.
  void ShowLists(const std::string& name, bool insert) {
    ui::MainWindow main(port_.Ops());
    pu::Window& w = main.Win();
    When([&] { return testsupport::ShownConnected(w); }, [&] {
      QWidget* top = View().NativeOf(w);
      auto* sheet = top->findChild<QTabWidget*>();
      ASSERT_NE(sheet, nullptr);
      sheet->setCurrentIndex(1);
      Settle();
      ExpectListShown(w, "?LIST", name + " tasks");
      EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(top->frameGeometry())) << name;
      testsupport::Shot(top, ("main-lists-" + name + "-tasks").c_str());
      sheet->setCurrentIndex(2);
      Settle();
      ExpectListShown(w, "?LIST:2", name + " outputs");
      testsupport::Shot(top, ("main-lists-" + name + "-outputs").c_str());
      if (!insert) {
        w.Post(pu::EVENT::CloseDown);
        return;
      }
      QTest::mouseClick(View().ControlWidget(w, "?INSERT:2"), Qt::LeftButton);
      When([&] { return main.Lists().Outputs().EditingNewRow(); }, [&, top] {
        Settle();
        QTreeView* outputs = Tree(w, "?LIST:2");
        auto* entry = outputs->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->isVisible());
        EXPECT_TRUE(outputs->viewport()->rect().contains(entry->geometry()))
            << "the new row's editor is not whole: " << entry->geometry().y() << " + " << entry->height() << " in "
            << outputs->viewport()->height();
        testsupport::Shot(top, ("main-lists-" + name + "-new-row").c_str());
        QTest::keyClick(entry, Qt::Key_Escape);
        When([&] { return !main.Lists().Outputs().Editing(); }, [&] { w.Post(pu::EVENT::CloseDown); });
      });
    });
    main.Run();
    EXPECT_FALSE(w.IsOpen());
  }
};

TEST_F(MainListsShown, OneRowEach) {
  Fill(1, 1);
  ShowLists("one-row", false);
}

TEST_F(MainListsShown, MoreRowsThanAPageAndANewOutputRowShownWhole) {
  Fill(60, 40);
  ShowLists("full-page", true);
}

TEST_F(MainListsShown, NoRows) {
  Fill(0, 0);
  ShowLists("empty", false);
}

}  // namespace

int main(int argc, char** argv) { return testsupport::QtTestMain(argc, argv); }
