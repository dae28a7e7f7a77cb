// List formats, and views of a record file: order and filter texts, pages
// read forward and backward from a record's place, counts.
#include "platform/recordquery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/listformat.h"
#include "platform/locale_texts.h"
#include "platform/stdtime.h"
#include "platform/text.h"
#include "tests/support/record_decl.h"
#include "tests/support/tempdir.h"

namespace {

using platform::StdDate;
using platform::StdTime;
using platform::TimeFromHms;
using platform::rec::FieldType;
using platform::rec::File;
using platform::rec::FileDecl;
using platform::rec::FilterTerm;
using platform::rec::OrderItem;
using platform::rec::RecordQuery;
using platform::rec::ViewPosition;
using platform::ui::ListColumn;
using platform::ui::ParseListFormat;
namespace code = platform::locale;

// --- formats

TEST(ListFormat, TheProgramsFormatsGiveTheirColumnsAndRowFields) {
  const auto task = ParseListFormat(
      "12C|I~A~@n3@24R(2)|*~Čas~C(0)@t7@36C|*~Opakování~@s5@48C|*~První spuštění~@d17@204L(2)|M*~Popis "
      "úlohy~@s50@40L(2)|*~Naposledy spuštěno~@d17B@");
  ASSERT_TRUE(task);
  ASSERT_EQ(task->columns.size(), 6u);
  // Fields: A, icon; Čas + 4 colours; ... the row queue of the task list.
  EXPECT_EQ(task->fields, 27);
  // Field numbers run in sequence: column 1 takes field 1 and icon field 2; each later column
  // takes one field plus four colour fields (3 and 4–7, 8 and 9–12, and so on). The last colour
  // block therefore ends at 27.
  struct Want {
    int width;
    char justify;
    int offset;
    std::string header;
    char headerJustify;
    int headerOffset;
    std::string picture;
    bool resizable, colors, icon;
    int field, colorField, iconField;
  } want[] = {
      {12, 'C', 0, "A", 'C', 0, "@n3", false, false, true, 1, 0, 2},
      {24, 'R', 2, "Čas", 'C', 0, "@t7", false, true, false, 3, 4, 0},
      {36, 'C', 0, "Opakování", 'C', 0, "@s5", false, true, false, 8, 9, 0},
      {48, 'C', 0, "První spuštění", 'C', 0, "@d17", false, true, false, 13, 14, 0},
      {204, 'L', 2, "Popis úlohy", 'L', 2, "@s50", true, true, false, 18, 19, 0},
      {40, 'L', 2, "Naposledy spuštěno", 'L', 2, "@d17B", false, true, false, 23, 24, 0},
  };
  // Every column in this format carries a bar, so each one is expected to have a right border
  // whatever its other flags are.
  for (std::size_t i = 0; i < 6; ++i) {
    const ListColumn& c = task->columns[i];
    const Want& w = want[i];
    EXPECT_EQ(c.width, w.width) << i;
    EXPECT_EQ(c.justify, w.justify) << i;
    EXPECT_EQ(c.offset, w.offset) << i;
    EXPECT_EQ(c.header, w.header) << i;
    EXPECT_EQ(c.headerJustify, w.headerJustify) << i;
    EXPECT_EQ(c.headerOffset, w.headerOffset) << i;
    EXPECT_EQ(c.picture, w.picture) << i;
    EXPECT_TRUE(c.rightBorder) << i;
    EXPECT_EQ(c.resizable, w.resizable) << i;
    EXPECT_EQ(c.colors, w.colors) << i;
    EXPECT_EQ(c.icon, w.icon) << i;
    EXPECT_EQ(c.field, w.field) << i;
    EXPECT_EQ(c.colorField, w.colorField) << i;
    EXPECT_EQ(c.iconField, w.iconField) << i;
  }

  // A lone M flag without * makes a resizable column with no colours.
  const auto port = ParseListFormat("16L(2)|M~Port~@s4@");
  ASSERT_TRUE(port);
  ASSERT_EQ(port->columns.size(), 1u);
  EXPECT_EQ(port->columns[0].header, "Port");
  EXPECT_TRUE(port->columns[0].resizable);

  // With no flags at all, fields are numbered one per column, so the second column is field 2 and
  // the whole format has 2 fields.
  const auto outputs = ParseListFormat("20C|~Číslo~@N3@40L(2)|~Název~@s10@");
  ASSERT_TRUE(outputs);
  ASSERT_EQ(outputs->columns.size(), 2u);
  EXPECT_EQ(outputs->columns[0].picture, "@N3");
  EXPECT_EQ(outputs->columns[1].header, "Název");
  EXPECT_EQ(outputs->columns[1].field, 2);
  EXPECT_EQ(outputs->fields, 2);

  // A column with no ~header~ gets an empty header, and a picture may carry a minus sign, as in
  // @n-14.
  const auto preset = ParseListFormat("92L(2)|M@s20@56R(2)|M@n-14@");
  ASSERT_TRUE(preset);
  ASSERT_EQ(preset->columns.size(), 2u);
  EXPECT_EQ(preset->columns[0].header, "");
  EXPECT_EQ(preset->columns[1].justify, 'R');
  EXPECT_EQ(preset->columns[1].picture, "@n-14");
}

TEST(ListFormat, TextsOutsideTheGrammarGiveNothing) {
  // Each text lacks or breaks one required part: an empty text, a width with no picture, a header
  // with no width, an unknown justification or flag, an unclosed tilde, @ or parenthesis, an empty
  // picture, or a text trailing after the picture. Each must parse to nothing.
  for (const char* bad : {"", "L", "~A~@n3@", "12X@s5@", "12L~open", "12L@s5", "12L(2@s5@", "12L|Y@s5@",
                          "12L@@", "12L~A~(3)@s5@x"})
    EXPECT_FALSE(ParseListFormat(bad)) << bad;
}

// --- views

struct Rec {
  int32_t id = 0;
  uint8_t flag = 0;
  StdTime time = 0;
  std::string name;  // STRING(20)
  StdDate date = 0;
};

// The record is 33 bytes long (4+1+4+20+4), and the field offsets 0, 4, 5, 9 and 29 follow each
// other with no gaps. Each key names its fields by their position in this field list.
const FileDecl& Decl() {
  using platform::rec::Field;
  using testsupport::Key;
  static const FileDecl d = testsupport::Decl(
      "VIEWS", "Views.tps", 4 + 1 + 4 + 20 + 4,
      {Field("VIE:ID", FieldType::Long, 0, &Rec::id), Field("VIE:FLAG", FieldType::Byte, 4, &Rec::flag),
       Field("VIE:TIME", FieldType::Time, 5, &Rec::time), Field("VIE:NAME", FieldType::String, 9, &Rec::name, 20),
       Field("VIE:DATE", FieldType::Date, 29, &Rec::date)},
      {Key("VIE:KeyId", {0}, true), Key("VIE:KeyTime", {2}, false), Key("VIE:KeyName", {3}, false)});
  return d;
}

// The enum values match the positions of the fields in Decl(), so they serve directly as OrderItem
// and FilterTerm field numbers.
enum { kId, kFlag, kTime, kName, kDate };

// Names differing in case and diacritics, equal times and flags, so that
// ties break by file order.
const std::vector<Rec>& Fixture() {
  // The fixture gives ids 1 to 18. Flag 0 falls on ids 1, 4, 7, 10, 13 and 16. Time 0 falls on ids
  // 5, 10 and 15. The other times cycle through the hours 8, 11, 10 and 9 for i%4 = 0, 1, 2 and 3.
  // Ids 6 and 16 have empty names.
  static const std::vector<Rec> recs = [] {
    const char* names[] = {"čaj", "Cesta", "ČAS", "ahoj", "Áčko", "", "cesta", "Žába", "zima", "Ahoj", "řeka", "Řím",
                           "ŘÍM", "éra", "Eva", "", "dům", "Dum"};
    std::vector<Rec> out;
    for (int i = 0; i < 18; ++i) {
      Rec r;
      r.id = i + 1;
      r.flag = static_cast<uint8_t>(i % 3 == 0 ? 0 : 1);
      r.time = i % 5 == 4 ? 0 : TimeFromHms(8 + (i * 7) % 4, 0, 0);  // four distinct times, and none
      r.name = names[i];
      // The day is 1+(i*5)%7, so for example i=2 gives the 4th of January; the dates repeat across
      // the records.
      r.date = platform::DateFromYmd(2024, 1, 1 + (i * 5) % 7);
      out.push_back(r);
    }
    return out;
  }();
  return recs;
}

// Each test starts from a newly created file holding the 18 fixture records, added in id order.
// dir_ is declared before f_ so that it is constructed first.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(f_.Create(), 0);
    ASSERT_EQ(f_.Open(), 0);
    for (const Rec& r : Fixture()) {
      f_.rec = r;
      ASSERT_EQ(f_.Add(), 0);
    }
  }
  testsupport::TempDir dir_{true};
  File<Rec> f_{Decl()};
};

// The fixture in an order, as a reference: a stable sort of file order.
std::vector<int32_t> Expected(const std::vector<OrderItem>& items, const std::vector<FilterTerm>& filter,
                              int optionalField = -1) {
  // The reference filter understands only equality on the flag and on the name. optionalField
  // copies how a key view leaves out records whose keyed time is 0 or whose keyed name is empty.
  std::vector<Rec> recs;
  for (const Rec& r : Fixture()) {
    bool in = true;
    for (const FilterTerm& t : filter) {
      if (t.field == kFlag) in = in && r.flag == std::get<int64_t>(t.value);
      if (t.field == kName) in = in && r.name == std::get<std::string>(t.value);
    }
    if (optionalField == kTime && r.time == 0) in = false;
    if (optionalField == kName && r.name.empty()) in = false;
    if (in) recs.push_back(r);
  }
  // Each order item gives -1, 0 or 1, and a descending item negates it. When every item ties, the
  // stable sort keeps file order, which here is id order.
  auto cmp = [&](const Rec& a, const Rec& b) {
    for (const OrderItem& o : items) {
      int c = 0;
      switch (o.field) {
        case kId: c = a.id < b.id ? -1 : a.id > b.id; break;
        case kFlag: c = a.flag < b.flag ? -1 : a.flag > b.flag; break;
        case kTime: c = a.time < b.time ? -1 : a.time > b.time; break;
        case kDate: c = a.date < b.date ? -1 : a.date > b.date; break;
        case kName:  // in a case-insensitive key: the column itself compares in Czech order
          c = platform::text::CompareCzNoCase(a.name, b.name);
          c = c < 0 ? -1 : c > 0;
          break;
      }
      if (o.descending) c = -c;
      if (c != 0) return c < 0;
    }
    return false;
  };
  std::stable_sort(recs.begin(), recs.end(), cmp);
  std::vector<int32_t> ids;
  for (const Rec& r : recs) ids.push_back(r.id);
  return ids;
}

// OrderItem reads as {field, descending, upper}; "-upper(vie:name)" gives {kName, true, true}.
// Field names and UPPER match in any case and may have spaces around them. An unknown field, a
// trailing comma, extra text, quotes, LOWER or a doubled sign all refuse the whole text.
TEST(ViewTexts, OrderTextsParseAgainstTheDeclarationOnly) {
  struct Case {
    const char* text;
    std::optional<std::vector<OrderItem>> items;
  } cases[] = {
      {"", std::vector<OrderItem>{}},
      {"+VIE:NAME", std::vector<OrderItem>{{kName, false, false}}},
      {"VIE:NAME", std::vector<OrderItem>{{kName, false, false}}},
      {"-upper(vie:name),+Vie:Time", std::vector<OrderItem>{{kName, true, true}, {kTime, false, false}}},
      {" -UPPER( VIE:NAME ) , -VIE:DATE ", std::vector<OrderItem>{{kName, true, true}, {kDate, true, false}}},
      {"+UPPER(VIE:ID)", std::vector<OrderItem>{{kId, false, false}}},  // a number is its own upper case
      {"+VIE:NONE", std::nullopt},
      {"+VIE:NAME,", std::nullopt},
      {"+VIE:NAME; DROP TABLE records", std::nullopt},
      {"+\"VIE:NAME\"", std::nullopt},
      {"+LOWER(VIE:NAME)", std::nullopt},
      {"++VIE:NAME", std::nullopt},
  };
  // An empty text gives an empty order, which is distinct from nullopt, the refusal.
  for (const auto& c : cases) EXPECT_EQ(platform::rec::ParseOrderText(Decl(), c.text), c.items) << c.text;
}

// Terms are joined by AND only. A string value sits in single quotes, and a doubled quote stands
// for one quote. A number must fit an int64 and suit the field's type: a number for the flag,
// quoted text for the name. The value 99999999999 does not fit the field and is refused.
TEST(ViewTexts, FilterTextsParseAgainstTheDeclarationOnly) {
  using Terms = std::vector<FilterTerm>;
  struct Case {
    const char* text;
    std::optional<Terms> terms;
  } cases[] = {
      {"", Terms{}},
      {"VIE:Flag=1", Terms{{kFlag, int64_t{1}}}},
      {" vie:flag = -2 ", Terms{{kFlag, int64_t{-2}}}},
      {"VIE:NAME='O''Brien' and VIE:FLAG=0", Terms{{kName, std::string("O'Brien")}, {kFlag, int64_t{0}}}},
      {"VIE:NAME='a AND b'", std::nullopt},  // the word splits first: no quotes around the halves
      {"VIE:NONE=1", std::nullopt},
      {"VIE:FLAG", std::nullopt},
      {"VIE:FLAG=x", std::nullopt},
      {"VIE:FLAG='1'", std::nullopt},
      {"VIE:NAME=1", std::nullopt},
      {"VIE:NAME='x", std::nullopt},
      {"VIE:NAME='x'y'", std::nullopt},
      {"VIE:FLAG=1 OR 1=1", std::nullopt},
      {"VIE:FLAG=1; DELETE FROM records", std::nullopt},
      {"VIE:FLAG=99999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::rec::ParseFilterText(Decl(), c.text), c.terms) << c.text;
}

// Every order read whole in pages of three, forward and backward, matches
// the reference; each record's count of records before it is its place.
TEST_F(ViewTest, PagesFollowTheOrderForwardAndBackwardWithFileOrderBreakingTies) {
  // A null order means the view is read through the key numbered key. Otherwise the order text is
  // parsed and applied, and the filter text applies in both cases.
  struct Case {
    const char* order;  // nullptr: a key
    int key;
    const char* filter;
  } cases[] = {
      {nullptr, 1, ""},  // VIE:KeyTime: optional, records without a time left out
      {nullptr, 2, "VIE:FLAG=1"},
      {"+VIE:NAME", -1, ""},
      {"+UPPER(VIE:NAME)", -1, ""},
      {"-UPPER(VIE:NAME)", -1, ""},
      {"-UPPER(VIE:NAME),+VIE:TIME", -1, ""},
      {"+VIE:FLAG,-VIE:TIME,+UPPER(VIE:NAME)", -1, ""},
      {"-VIE:DATE", -1, "VIE:FLAG=1"},
      {"", -1, "VIE:FLAG=0"},  // file order
      // Name first, through a filter: read in two parts, the empty names and
      // those the optional key holds.
      {"+UPPER(VIE:NAME),-VIE:DATE", -1, "VIE:FLAG=1"},
      {"-VIE:NAME,+VIE:TIME", -1, "VIE:FLAG=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order ? c.order : Decl().keys[static_cast<std::size_t>(c.key)].name);
    RecordQuery q(f_);
    std::vector<OrderItem> items;
    int optional = -1;
    if (c.order) {
      ASSERT_EQ(q.SetOrder(c.order), 0);
      items = q.Order();
    } else {
      // A key view is checked as an ascending order on the key's first field, compared without
      // regard to case. It also drops records whose value in that field is empty or zero, as the
      // optional key does.
      ASSERT_EQ(q.SetKey(c.key), 0);
      const int field = Decl().keys[static_cast<std::size_t>(c.key)].fields[0];
      items = {{field, false, true}};
      optional = field;
    }
    ASSERT_EQ(q.SetFilter(c.filter), 0);
    // The filter text was already accepted by SetFilter, so dereferencing its parse here is safe.
    const auto want = Expected(items, *platform::rec::ParseFilterText(Decl(), c.filter), optional);

    std::vector<int32_t> forward;
    std::vector<ViewPosition> places;
    ViewPosition last;
    // Pages are read forward three at a time, each one starting after the last place seen, not
    // including it. A short page ends the loop; when the count is a multiple of 3, one final empty
    // page is read. While the callback runs, f_.rec holds the record just read.
    for (;;) {
      int got = 0;
      ASSERT_EQ(q.Read(places.empty() ? nullptr : &last, false, false, 3, [&](const ViewPosition& p) {
        forward.push_back(f_.rec.id);
        places.push_back(p);
        last = p;
        ++got;
      }), 0);
      if (got < 3) break;
    }
    EXPECT_EQ(forward, want);

    std::vector<int32_t> backward;
    bool first = true;
    for (;;) {
      int got = 0;
      // The same paging runs backward from the end of the view. Reversing the collected ids must
      // give the forward order again.
      ASSERT_EQ(q.Read(first ? nullptr : &last, false, true, 3, [&](const ViewPosition& p) {
        backward.push_back(f_.rec.id);
        last = p;
        ++got;
      }), 0);
      first = false;
      if (got < 3) break;
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, want);

    EXPECT_EQ(q.Count(), static_cast<int64_t>(want.size()));
    // For each place, CountBefore must equal its index. Because the view is small, Place reports
    // an exact thumb whose records equal the view size and whose before equals the index. Find by
    // the record's row must give back the identical place.
    for (std::size_t i = 0; i < places.size(); ++i) {
      EXPECT_EQ(q.CountBefore(places[i]), static_cast<int64_t>(i));
      RecordQuery::Thumb thumb;
      ASSERT_EQ(q.Place(&places[i], 3, thumb), 0);
      EXPECT_TRUE(thumb.exact);
      EXPECT_EQ(thumb.records, static_cast<int64_t>(want.size()));
      EXPECT_EQ(thumb.before, static_cast<int64_t>(i));
      // At a place, inclusive, the record itself comes first.
      int32_t at = 0;
      q.Read(&places[i], true, false, 1, [&](const ViewPosition&) { at = f_.rec.id; });
      EXPECT_EQ(at, want[i]);
      ViewPosition found;
      ASSERT_EQ(q.Find(places[i].row, found), 0);
      EXPECT_EQ(found, places[i]);
    }
    // Skipping records.
    if (want.size() > 4) {
      std::vector<int32_t> skipped;
      q.ReadAt(4, 2, [&](const ViewPosition&) { skipped.push_back(f_.rec.id); });
      EXPECT_EQ(skipped, (std::vector<int32_t>{want[4], want[5]}));
    }
    // Every skip, the view's first and last records included, and beyond.
    for (std::size_t skip = 0; skip <= want.size(); ++skip) {
      std::vector<int32_t> skipped;
      ASSERT_EQ(q.ReadAt(static_cast<int64_t>(skip), 2, [&](const ViewPosition&) { skipped.push_back(f_.rec.id); }), 0);
      const std::vector<int32_t> two(want.begin() + static_cast<std::ptrdiff_t>(skip),
                                     want.begin() + static_cast<std::ptrdiff_t>(std::min(skip + 2, want.size())));
      EXPECT_EQ(skipped, two) << "skip " << skip;
    }
  }
}

// An order text's view is sorted once and kept: each change of the file,
// by another instance or by the view's own, shows at the next read, and a
// read from the place of a record that has moved since goes on from where
// that place now falls.
TEST_F(ViewTest, AnOrderTextsViewFollowsEveryChangeOfTheFile) {
  // The view reads through its own instance, own, while f_ plays another instance changing the
  // same file.
  File<Rec> own(Decl());
  ASSERT_EQ(own.Open(), 0);
  RecordQuery q(own);
  ASSERT_EQ(q.SetOrder("-UPPER(VIE:NAME),+VIE:TIME"), 0);
  // The stored records in the view's order, from a record's values on.
  const auto stored = [&](const Rec* after) {
    std::vector<Rec> recs;
    File<Rec> r(Decl());
    EXPECT_EQ(r.Open(), 0);
    EXPECT_EQ(r.SetFileOrder(), 0);
    while (r.Next() == 0) recs.push_back(r.rec);
    const auto before = [](const Rec& a, const Rec& b) {
      const int c = platform::text::CompareCzNoCase(a.name, b.name);
      if (c != 0) return c > 0;
      return a.time != b.time ? a.time < b.time : a.id < b.id;
    };
    std::stable_sort(recs.begin(), recs.end(), before);
    std::vector<int32_t> ids;
    for (const Rec& x : recs)
      if (after == nullptr || before(*after, x)) ids.push_back(x.id);
    return ids;
  };
  const auto read = [&](const ViewPosition* from) {
    std::vector<int32_t> ids;
    EXPECT_EQ(q.Read(from, false, false, 100, [&](const ViewPosition&) { ids.push_back(own.rec.id); }), 0);
    return ids;
  };
  // rewrite looks up the record by id through key 0, lets change edit the buffer, and writes it
  // back with Put on the same instance.
  const auto rewrite = [](File<Rec>& f, int32_t id, const std::function<void(Rec&)>& change) {
    f.rec.id = id;
    ASSERT_EQ(f.SetKeyFromBuffer(0), 0);
    ASSERT_EQ(f.Next(), 0);
    change(f.rec);
    ASSERT_EQ(f.Put(), 0);
  };
  EXPECT_EQ(read(nullptr), stored(nullptr));
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"another instance renames", [&] { rewrite(f_, 4, [](Rec& r) { r.name = "žluť"; }); }},
      {"another instance adds", [&] {
         f_.rec = Rec{0, 1, TimeFromHms(9, 0, 0), "Čaj", 0};
         ASSERT_EQ(f_.Add(), 0);
       }},
      {"another instance deletes", [&] {
         // The no-op change only positions f_ on record 8, which Delete then removes.
         rewrite(f_, 8, [](Rec&) {});
         ASSERT_EQ(f_.Delete(), 0);
       }},
      {"the view's own instance rewrites", [&] { rewrite(own, 2, [](Rec& r) { r.name = "Žížala"; }); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    EXPECT_EQ(read(nullptr), stored(nullptr));
  }
  // Record 11 ("řeka") read, then moved to the other end of the view.
  ViewPosition place;
  // Find loads record 11 into own.rec, so was keeps its values from before the rename.
  ASSERT_EQ(q.Find(11, place), 0);
  const Rec was = own.rec;
  // After the rename to "a", record 11 falls to the far end of this descending view. Reading from
  // the old place must go on from where the old values would sort now, so it matches stored(&was)
  // and not the position of the renamed record.
  rewrite(f_, 11, [](Rec& r) { r.name = "a"; });
  EXPECT_EQ(read(&place), stored(&was));
}

// A large view read through a key places the scroll bar from the key's
// position and reads back from a thumb's place, without counting the file.
TEST_F(ViewTest, ALargeKeyViewPlacesTheThumbByItsKeyValue) {
  // The loop adds kExactCount records with flag 1, an empty name and times 1+8640*i spread evenly
  // over the day. Together with the fixture this makes a view too large to count exactly.
  for (int i = 0; i < RecordQuery::kExactCount; ++i) {
    f_.rec = Rec{0, 1, static_cast<StdTime>(1 + 8640 * i), "", 0};  // from 00:00:00.00 to the evening, evenly
    ASSERT_EQ(f_.Add(), 0);
  }
  RecordQuery q(f_);
  ASSERT_EQ(q.SetKey(1), 0);  // VIE:KeyTime
  std::vector<ViewPosition> ends;
  // One record is read from each end of the key view to get its first and last places.
  ASSERT_EQ(q.Read(nullptr, false, false, 1, [&](const ViewPosition& p) { ends.push_back(p); }), 0);
  ASSERT_EQ(q.Read(nullptr, false, true, 1, [&](const ViewPosition& p) { ends.push_back(p); }), 0);
  RecordQuery::Thumb thumb;
  // With a page of 10, the first record sits at 0 and the last at kThumbScale-10, so a full page
  // shown there reaches the end of the scale.
  ASSERT_EQ(q.Place(&ends[0], 10, thumb), 0);
  EXPECT_FALSE(thumb.exact);
  EXPECT_EQ(thumb.records, RecordQuery::kThumbScale);
  EXPECT_EQ(thumb.before, 0);
  ASSERT_EQ(q.Place(&ends[1], 10, thumb), 0);
  EXPECT_EQ(thumb.before, RecordQuery::kThumbScale - 10);
  // Half way: about 12:00.
  StdTime time = 0;
  // A thumb at half the usable range, (kThumbScale-10)/2, should land on a time within 60*100 time
  // units of noon.
  ASSERT_EQ(q.ReadAtThumb((RecordQuery::kThumbScale - 10) / 2, 10, 1, [&](const ViewPosition&) { time = f_.rec.time; }), 0);
  EXPECT_NEAR(time, TimeFromHms(12, 0, 0), 60 * 100);
  ViewPosition middle;
  // Locating that record again by its key value and placing it must bring the thumb back within 2
  // of the middle.
  ASSERT_EQ(q.ReadFrom(int64_t{time}, 1, [&](const ViewPosition& p) { middle = p; }), 0);
  ASSERT_EQ(q.Place(&middle, 10, thumb), 0);
  EXPECT_NEAR(static_cast<double>(thumb.before), (RecordQuery::kThumbScale - 10) / 2.0, 2);
}

TEST_F(ViewTest, FindAndLocateStayInsideTheView) {
  RecordQuery q(f_);
  ASSERT_EQ(q.SetKey(1), 0);  // VIE:KeyTime
  ASSERT_EQ(q.SetFilter("VIE:FLAG=1"), 0);
  ViewPosition pos;
  // Record 1 has flag 0 and record 5 has no time, so both lie outside the view. Record 2 has flag
  // 1 and a time of 11:00, and Find loads its buffer.
  EXPECT_EQ(q.Find(1, pos), code::RecordNotAvailable);  // flag 0
  EXPECT_EQ(q.Find(5, pos), code::RecordNotAvailable);  // no time: not in the key
  EXPECT_EQ(q.Find(2, pos), 0);
  EXPECT_EQ(f_.rec.name, "Cesta");

  // The first record at or after 09:00 in the view.
  std::vector<int32_t> ids;
  // ReadFrom with a key value starts at the first record whose time is at or after 9:00, still
  // passing through the filter.
  ASSERT_EQ(q.ReadFrom(int64_t{TimeFromHms(9, 0, 0)}, 2, [&](const ViewPosition&) { ids.push_back(f_.rec.id); }), 0);
  const auto all = Expected({{kTime, false, false}}, {{kFlag, int64_t{1}}}, kTime);
  std::vector<int32_t> want;
  for (int32_t id : all)
    if (Fixture()[static_cast<std::size_t>(id - 1)].time >= TimeFromHms(9, 0, 0) && want.size() < 2) want.push_back(id);
  EXPECT_EQ(ids, want);

  // FindWhere finds a record in the view by field values: "řeka" is record 11, which has flag 1.
  // "čaj" is record 1, which the flag filter leaves out.
  ASSERT_EQ(q.FindWhere({{kName, std::string("řeka")}}, pos), 0);
  EXPECT_EQ(f_.rec.id, 11);
  EXPECT_EQ(q.FindWhere({{kName, std::string("čaj")}}, pos), code::RecordNotAvailable);  // flag 0
}

// The locator in orders led by the name: the first records whose name is
// at or beyond the text typed (before it, descending), empty names included.
TEST_F(ViewTest, LocatingByNameFindsTheFirstRecordAtOrBeyondTheText) {
  struct Case {
    const char* order;
    const char* filter;
  } orders[] = {{"+UPPER(VIE:NAME)", ""}, {"-UPPER(VIE:NAME),+VIE:TIME", ""}, {"-VIE:NAME", "VIE:FLAG=1"}};
  for (const auto& o : orders) {
    RecordQuery q(f_);
    ASSERT_EQ(q.SetOrder(o.order), 0);
    ASSERT_EQ(q.SetFilter(o.filter), 0);
    const auto all = Expected(q.Order(), *platform::rec::ParseFilterText(Decl(), o.filter));
    for (const char* typed : {"", "c", "ČAS", "ř", "Žába", "zzz"}) {
      SCOPED_TRACE(std::string(o.order) + " at " + typed);
      std::vector<int32_t> want;
      for (int32_t id : all) {
        const int c = platform::text::CompareCzNoCase(Fixture()[static_cast<std::size_t>(id - 1)].name, typed);
        // In a descending order, the locator looks for names at or before the typed text instead
        // of at or after it. Records with empty names count like any other record.
        if ((q.Order().front().descending ? c <= 0 : c >= 0) && want.size() < 3) want.push_back(id);
      }
      std::vector<int32_t> ids;
      ASSERT_EQ(q.ReadFrom(std::string(typed), 3, [&](const ViewPosition&) { ids.push_back(f_.rec.id); }), 0);
      EXPECT_EQ(ids, want);
    }
  }
}

TEST_F(ViewTest, TextsAreBoundNeverSpliced) {
  // The name itself contains quotes. Only the filter that doubles each quote matches it, which
  // shows the filter value is compared as a whole text.
  f_.rec = Rec{0, 1, TimeFromHms(7, 0, 0), "x' OR '1'='1", 0};
  ASSERT_EQ(f_.Add(), 0);
  RecordQuery q(f_);
  ASSERT_EQ(q.SetFilter("VIE:NAME='x'' OR ''1''=''1'"), 0);
  EXPECT_EQ(q.Count(), 1);
  ASSERT_EQ(q.SetFilter("VIE:NAME='x'"), 0);
  EXPECT_EQ(q.Count(), 0);
  // A refused text changes nothing.
  EXPECT_EQ(q.SetFilter("VIE:FLAG=1); DELETE FROM records; --"), code::InvalidIndexString);
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.SetOrder("+VIE:NAME\"; DROP TABLE records; --"), code::InvalidIndexString);
  // The file still holds all 19 records: the 18 from the fixture plus the one added here.
  EXPECT_EQ(f_.Records(), static_cast<int64_t>(Fixture().size()) + 1);
}

TEST_F(ViewTest, AViewLeavesItsInstancesReadPositionAlone) {
  // f_ is left positioned on record 2 in id order.
  ASSERT_EQ(f_.SetKeyOrder(0), 0);
  ASSERT_EQ(f_.Next(), 0);
  ASSERT_EQ(f_.Next(), 0);
  RecordQuery q(f_);
  ASSERT_EQ(q.SetOrder("-VIE:ID"), 0);
  int n = 0;
  // Reading five records through the view must not move f_'s own position, so f_'s next Next still
  // gives record 3.
  q.Read(nullptr, false, false, 5, [&](const ViewPosition&) { ++n; });
  EXPECT_EQ(n, 5);
  ASSERT_EQ(f_.Next(), 0);
  EXPECT_EQ(f_.rec.id, 3);
}

TEST(ViewErrors, AClosedFileGives37) {
  File<Rec> f(Decl());
  RecordQuery q(f);
  // On a file never opened, Read returns FileNotOpen. Count returns -1 and records FileNotOpen as
  // the last error.
  EXPECT_EQ(q.Read(nullptr, false, false, 1, [](const ViewPosition&) {}), code::FileNotOpen);
  EXPECT_EQ(q.Count(), -1);
  EXPECT_EQ(platform::rec::LastError(), code::FileNotOpen);
}

}  // namespace
