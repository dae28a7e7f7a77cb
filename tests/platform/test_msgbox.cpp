/*
 * Checks the message box front end. Without a view it answers at once with the refusing button,
 * writes "caption: text" to standard error, and takes scripted answers from VELORN_MSGBOX_ANSWERS;
 * with a view installed by SetBoxView, the view shows the box and its return is the answer. The
 * view is process-wide, so each test that installs one resets it to nullptr.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/locale_texts.h"
#include "platform/msgbox.h"

namespace {

using namespace platform;

// The refusing answer: Cancel where offered, else No, else Abort, else OK.
TEST(HeadlessBox, RefusingAnswerIsGivenAtOnce) {
  struct Case {
    unsigned buttons, answer;
  } cases[] = {
      {BoxOk, BoxOk},
      {BoxOk | BoxCancel, BoxCancel},
      {BoxYes | BoxNo, BoxNo},
      {BoxYes | BoxNo | BoxCancel, BoxCancel},
      {BoxAbort | BoxRetry | BoxIgnore, BoxAbort},
      {BoxRetry | BoxCancel, BoxCancel},
  };
  for (const auto& c : cases) EXPECT_EQ(HeadlessAnswer(c.buttons), c.answer) << c.buttons;
}

TEST(HeadlessBox, WritesCaptionAndTextToStandardError) {
  ::unsetenv("VELORN_MSGBOX_ANSWERS");
  // With no scripted answers the box only prints and gives the refusing answer.
  testing::internal::CaptureStderr();
  const unsigned a = MessageBox("Program je již spuštěn !", "Stop", BoxIcon::Exclamation, BoxOk);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(a, BoxOk);
  EXPECT_EQ(err, "Stop: Program je již spuštěn !\n");
}

TEST(HeadlessBox, ScriptedAnswersAreUsedInOrderAndOnlyWhenOffered) {
  ::setenv("VELORN_MSGBOX_ANSWERS", "yes,retry,no", 1);
  testing::internal::CaptureStderr();
  // Answers are taken one per box in order, and one is used up even when its button is not
  // offered.
  EXPECT_EQ(MessageBox("q1", "c", BoxIcon::Question, BoxYes | BoxNo), BoxYes);
  // "retry" is not offered: the refusing answer instead.
  EXPECT_EQ(MessageBox("q2", "c", BoxIcon::Question, BoxYes | BoxNo), BoxNo);
  EXPECT_EQ(MessageBox("q3", "c", BoxIcon::Question, BoxYes | BoxNo), BoxNo);
  // Used up: refusing answers from here on.
  EXPECT_EQ(MessageBox("q4", "c", BoxIcon::Question, BoxOk | BoxCancel), BoxCancel);
  testing::internal::GetCapturedStderr();
  ::unsetenv("VELORN_MSGBOX_ANSWERS");
}

TEST(BoxView, AnInstalledViewShowsTheBox) {
  std::string seen;
  // The view gets text and caption apart; what it returns becomes MessageBox's answer.
  SetBoxView([&](std::string_view text, std::string_view caption, BoxIcon, unsigned, unsigned) {
    seen = std::string(caption) + "|" + std::string(text);
    return static_cast<unsigned>(BoxYes);
  });
  EXPECT_EQ(MessageBox("t", "c", BoxIcon::None, BoxYes | BoxNo), BoxYes);
  SetBoxView(nullptr);
  EXPECT_EQ(seen, "c|t");
}

TEST(ErrorReporter, NamesTheFileTheCodeAndItsText) {
  std::string seen;
  SetBoxView([&](std::string_view text, std::string_view, BoxIcon, unsigned, unsigned) {
    seen = text;
    return static_cast<unsigned>(BoxOk);
  });
  // The single-file report names the file and the code in parentheses.
  ReportFileError("Tasks.tps", 36);
  EXPECT_NE(seen.find("Tasks.tps"), std::string::npos);
  EXPECT_NE(seen.find("(36)"), std::string::npos);

  // Several files of one cause in one box; the system's reason after it.
  struct Row {
    std::vector<std::string> files;
    std::string text;
  } rows[] = {
      {{"Tasks.tps"}, "Soubor Tasks.tps nelze otevřít.\r\nChyba databázového systému (90)\r\nNo space"},
      {{"Preset.tps", "Tasks.tps"}, "Soubory Preset.tps a Tasks.tps nelze otevřít.\r\nChyba databázového systému (90)\r\nNo space"},
      {{"Outputs.tps", "Preset.tps", "Tasks.tps"},
       "Soubory Outputs.tps, Preset.tps a Tasks.tps nelze otevřít.\r\nChyba databázového systému (90)\r\nNo space"},
  };
  // With the Czech texts the files are listed with commas and "a" before the last, the code
  // follows on its own line and then the system's reason, lines joined by CR LF.
  locale::InstallCzechTexts();
  for (const Row& r : rows) {
    ReportFilesError(r.files, 90, "No space");
    EXPECT_EQ(seen, r.text);
  }
  // Uninstalled and the view reset, so later tests see neither.
  locale::UninstallCzechTexts();
  SetBoxView(nullptr);
}

}  // namespace
