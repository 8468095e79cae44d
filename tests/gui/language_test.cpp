// SPDX-License-Identifier: Apache-2.0
// The windows in English: the rule that picks the language, --lang, the
// compiled catalogue against the texts of ui/WindowTexts.h and the .ts
// source, and the five windows started in English.
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTranslator>
#include <QXmlStreamReader>

#include <set>

#include "MainWindowFixture.h"
#include "WidgetLookup.h"
#include "devices/DeviceCatalogue.h"
#include "ui/Language.h"
#include "ui/WindowTexts.h"

namespace {

using qim::UiLanguage;

const QString kSourceRoot = QStringLiteral(QIM_TEST_DATA_DIR "/../..");

// A Chinese character or full-width punctuation left in an English text.
bool hasChinese(const QString& text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
  }
  return false;
}

// The %N markers of a text, so that a translation keeps every argument.
std::multiset<QString> placeholders(const QString& text) {
  std::multiset<QString> found;
  static const QRegularExpression marker(QStringLiteral("%\\d+"));
  for (auto it = marker.globalMatch(text); it.hasNext();) found.insert(it.next().captured());
  return found;
}

// ---- Which language a run uses -----------------------------------------------

TEST(LanguageRule, FirstUiLanguageEnglishUnderASetNonCLocale) {
  struct Case {
    const char* messagesLocale;
    QStringList uiLanguages;
    UiLanguage expected;
  };
  const Case cases[] = {
      {"en_US.UTF-8", {"en-US", "en-Latn-US", "en"}, UiLanguage::English},
      {"en_GB", {"en_GB"}, UiLanguage::English},
      {"de_DE.UTF-8", {"en", "en-Latn-US", "en-US", "de"}, UiLanguage::English},  // LANGUAGE=en:de
      {"de_DE.UTF-8", {"de-DE", "de-Latn-DE", "de"}, UiLanguage::Original},
      {"zh_CN.UTF-8", {"zh-CN", "zh-Hans-CN", "zh"}, UiLanguage::Original},
      {"en_US.UTF-8", {"zh-CN", "zh-Hans-CN", "zh"}, UiLanguage::Original},  // LANGUAGE=zh_CN
      {"es_ES.UTF-8", {"es-ES"}, UiLanguage::Original},
      // C and POSIX keep the original texts, LANGUAGE or not.
      {"C", {"C"}, UiLanguage::Original},
      {"C.UTF-8", {"C"}, UiLanguage::Original},
      {"POSIX", {"C"}, UiLanguage::Original},
      {"C.UTF-8", {"en", "en-Latn-US", "en-US"}, UiLanguage::Original},
      {"", {"en", "en-US"}, UiLanguage::Original},
      {"en_US.UTF-8", {}, UiLanguage::Original},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qim::languageForLocale(QString::fromLatin1(c.messagesLocale), c.uiLanguages), c.expected)
        << c.messagesLocale << " " << c.uiLanguages.join(",").toStdString();
  }
}

TEST(LanguageArguments, LangTakesEnOrZhAndRefusesAnythingElse) {
  struct Case {
    QStringList arguments;
    std::optional<UiLanguage> chosen;
    bool refused;
    QStringList rest;
  };
  const Case cases[] = {
      {{"qimwriter", "--lang", "en"}, UiLanguage::English, false, {"qimwriter"}},
      {{"qimwriter", "--lang=zh"}, UiLanguage::Original, false, {"qimwriter"}},
      {{"qimwriter", "--simulate", "--lang", "en", "--x"}, UiLanguage::English, false, {"qimwriter", "--simulate", "--x"}},
      {{"qimwriter", "--lang", "en", "--lang", "zh"}, UiLanguage::Original, false, {"qimwriter"}},
      {{"qimwriter", "--simulate"}, std::nullopt, false, {"qimwriter", "--simulate"}},
      {{"qimwriter", "--lang", "fr"}, std::nullopt, true, {}},
      {{"qimwriter", "--lang", "EN"}, std::nullopt, true, {}},
      {{"qimwriter", "--lang="}, std::nullopt, true, {}},
      {{"qimwriter", "--lang"}, std::nullopt, true, {}},
  };
  for (const Case& c : cases) {
    const qim::LanguageArguments taken = qim::takeLanguageArguments(c.arguments);
    const std::string args = c.arguments.join(' ').toStdString();
    EXPECT_EQ(!taken.error.isEmpty(), c.refused) << args << ": " << taken.error.toStdString();
    if (c.refused) {
      EXPECT_TRUE(taken.error.contains("--lang")) << args;
      continue;
    }
    EXPECT_EQ(taken.chosen, c.chosen) << args;
    EXPECT_EQ(taken.rest, c.rest) << args;
  }
}

#ifdef QIM_WINDOW_PATH
// The program refuses an unknown language as a usage error before it opens
// any window (no display is needed for that).
TEST(LanguageArguments, TheProgramRefusesAnUnknownLanguage) {
  for (const QStringList& arguments : {QStringList{"--lang", "fr"}, QStringList{"--simulate", "--lang"}}) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QIM_WINDOW_PATH), arguments);
    ASSERT_TRUE(program.waitForFinished(30000)) << arguments.join(' ').toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 64) << arguments.join(' ').toStdString();
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(err.contains("--lang")) << err.toStdString();
  }
}
#endif

// ---- The compiled catalogue ---------------------------------------------------

class EnglishCatalogue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(translator.load(QStringLiteral(":/i18n/qimwriter_en.qm"))); }
  QTranslator translator;
};

// The texts of ui/WindowTexts.h that the windows show translated. The build
// leaves unfinished entries out of the catalogue, so an unfinished one shows
// here as missing.
#define WINDOW_TEXT(name) {#name, qim::texts::name}
const std::pair<const char*, const char*> kTranslatedWindowTexts[] = {
    WINDOW_TEXT(kResultStarted),       WINDOW_TEXT(kResultPassed),        WINDOW_TEXT(kResultFailed),
    WINDOW_TEXT(kProtectionPassed),    WINDOW_TEXT(kProtectionFailed),    WINDOW_TEXT(kUserOptionPassed),
    WINDOW_TEXT(kUserOptionFailed),    WINDOW_TEXT(kWrongModel),          WINDOW_TEXT(kNoChip),
    WINDOW_TEXT(kFileRefused),         WINDOW_TEXT(kFileFormat),          WINDOW_TEXT(kDownloadError),
    WINDOW_TEXT(kDigestMismatch),      WINDOW_TEXT(kStorageErased),       WINDOW_TEXT(kDownloadBrokenOff),
    WINDOW_TEXT(kDownloadCancelled),   WINDOW_TEXT(kDownloadNoAnswer),    WINDOW_TEXT(kChipRunNoAnswer),
    WINDOW_TEXT(kLogUnwritable),       WINDOW_TEXT(kLogRetryHint),        WINDOW_TEXT(kLogReady),
    WINDOW_TEXT(kNotConnectedWarning), WINDOW_TEXT(kFrequencyOutOfRange), WINDOW_TEXT(kPasswordWrongCaption),
    WINDOW_TEXT(kFileUnreadable),      WINDOW_TEXT(kNoSteps),             WINDOW_TEXT(kCloseWhileBusy),
};
#undef WINDOW_TEXT
// Written in English already and shown as they are: the captions and status
// texts built round the product name and version, the permission and busy
// hints and the firmware-update offer.
const char* const kShownAsTheyAre[] = {"kCaptionConnected", "kCaptionUnconnected", "kStatusConnected",
                                       "kStatusUnconnected", "kCaptionNoVersion", "kUpdateOffered",
                                       "kPermissionHint",   "kProgrammerBusyHint", "kCaptionVersion"};

TEST_F(EnglishCatalogue, EveryWindowTextHasAFinishedEnglishTranslation) {
  for (const auto& [name, text] : kTranslatedWindowTexts) {
    const QString english = translator.translate(qim::kWindowTextsContext, text);
    EXPECT_FALSE(english.isEmpty()) << name << " has no finished English translation";
    EXPECT_FALSE(hasChinese(english)) << name << ": " << english.toStdString();
    EXPECT_EQ(placeholders(english), placeholders(QString::fromUtf8(text))) << name;
  }
  // Every text constant of the header is in one of the two lists: a new one
  // cannot go untranslated unnoticed.
  QFile header(kSourceRoot + "/src/ui/WindowTexts.h");
  ASSERT_TRUE(header.open(QIODevice::ReadOnly)) << header.fileName().toStdString();
  const QString source = QString::fromUtf8(header.readAll());
  static const QRegularExpression declaration(QStringLiteral("constexpr const char\\* (k\\w+)"));
  std::set<std::string> listed;
  for (const auto& entry : kTranslatedWindowTexts) listed.insert(entry.first);
  for (const char* name : kShownAsTheyAre) listed.insert(name);
  int declared = 0;
  for (auto it = declaration.globalMatch(source); it.hasNext(); ++declared) {
    const std::string name = it.next().captured(1).toStdString();
    EXPECT_TRUE(listed.count(name)) << name << " is neither translated nor listed as shown as it is";
  }
  EXPECT_GT(declared, 0);
}

// Every entry of the .ts source, in every context, is finished: none shows
// its original text in English.
TEST_F(EnglishCatalogue, EveryEntryOfTheSourceIsTranslated) {
  QFile ts(kSourceRoot + "/translations/qimwriter_en.ts");
  ASSERT_TRUE(ts.open(QIODevice::ReadOnly)) << ts.fileName().toStdString();
  QXmlStreamReader xml(&ts);
  QByteArray context, text, comment;
  int entries = 0;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const auto name = xml.name();
      if (name == QLatin1String("name")) context = xml.readElementText().toUtf8();
      if (name == QLatin1String("message")) text.clear(), comment.clear();
      if (name == QLatin1String("source")) text = xml.readElementText().toUtf8();
      if (name == QLatin1String("comment")) comment = xml.readElementText().toUtf8();
    } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
      ++entries;
      const QString english = translator.translate(context.constData(), text.constData(),
                                                   comment.isEmpty() ? nullptr : comment.constData());
      const std::string where = context.toStdString() + " \"" + text.toStdString() + "\"";
      EXPECT_FALSE(english.isEmpty()) << where << " is not finished";
      EXPECT_FALSE(hasChinese(english)) << where;
      EXPECT_EQ(placeholders(english), placeholders(QString::fromUtf8(text))) << where;
    }
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_GT(entries, 0);
}

// ---- The windows in English -------------------------------------------------------

class EnglishWindows : public MainWindowFixture {
 protected:
  UiLanguage language() const override { return UiLanguage::English; }
  void configureDevice(qim::VirtualProgrammer& d) override { d.insertBlankChip(); }

  // Every text a control of the window can show, hidden controls included
  // (service codes and model picks show them).
  QStringList textsOf(QWidget* window) const {
    QStringList texts{window->windowTitle()};
    for (QWidget* w : window->findChildren<QWidget*>()) {
      texts << w->toolTip();
      if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
      if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
      if (auto* g = qobject_cast<QGroupBox*>(w)) texts << g->title();
      if (auto* e = qobject_cast<QLineEdit*>(w)) texts << e->text() << e->placeholderText();
      if (auto* c = qobject_cast<QComboBox*>(w)) {
        texts << c->placeholderText();
        for (int i = 0; i < c->count(); ++i) texts << c->itemText(i) << c->itemData(i, Qt::ToolTipRole).toString();
      }
    }
    return texts;
  }

  void expectNoChineseIn(QWidget* window, const QString& state) {
    for (const QString& text : textsOf(window))
      EXPECT_FALSE(hasChinese(text)) << state.toStdString() << ": " << window->objectName().toStdString() << " shows \""
                                     << text.toStdString() << "\"";
  }
};

TEST_F(EnglishWindows, TheMainWindowSpeaksEnglish) {
  ASSERT_TRUE(waitFor([this] { return mainWindow->statusLine->toPlainText() == qim::texts::kStatusConnected; }));
  EXPECT_EQ(mainWindow->autoProgramButton->text(), "Auto program");
  EXPECT_EQ(mainWindow->blankCheckButton->text(), "Blank");
  EXPECT_EQ(mainWindow->eraseButton->text(), "Erase");
  EXPECT_EQ(mainWindow->programButton->text(), "Program");
  EXPECT_EQ(mainWindow->verifyButton->text(), "Verify");
  EXPECT_EQ(mainWindow->modelLabel->text(), "Model");

  // The status record checks the steps.
  ASSERT_TRUE(waitFor([this] { return mainWindow->session().stepMask() != 0; }));
  mainWindow->autoProgramButton->click();
  ASSERT_TRUE(waitFor([this] { return mainWindow->resultPanel->text() == "Program passed"; }))
      << mainWindow->resultPanel->text().toStdString();

  // A message box through the interceptable function.
  device->unplug();
  ASSERT_TRUE(waitFor([this] { return !mainWindow->session().connected(); }));
  mainWindow->importButton->click();
  EXPECT_EQ(messages, QStringList{"No programmer connected!\n\nPlease connect a programmer!"});
  EXPECT_EQ(mainWindow->statusLine->toPlainText(), qim::texts::kStatusUnconnected);
}

TEST_F(EnglishWindows, NoWindowShowsAnOriginalText) {
  ASSERT_TRUE(waitForConnected());
  passwordDialog->passwordWrong();
  EXPECT_EQ(passwordDialog->windowTitle(), "QIM ISP Password is wrong");
  for (QWidget* window : std::initializer_list<QWidget*>{mainWindow.get(), configWindow.get(), chooser.get(),
                                                         passwordDialog.get(), calibrationDialog.get()})
    expectNoChineseIn(window, "created");
  // Each result caption and status line text.
  mainWindow->sequenceStarted();
  expectNoChineseIn(mainWindow.get(), "sequence started");
  for (bool passed : {true, false}) {
    mainWindow->sequenceFinished(passed, 1);
    expectNoChineseIn(mainWindow.get(), "sequence finished");
    mainWindow->protectionFinished(passed);
    expectNoChineseIn(mainWindow.get(), "protection finished");
    mainWindow->userOptionFinished(passed);
    expectNoChineseIn(mainWindow.get(), "user option finished");
  }
  mainWindow->storageErased();
  expectNoChineseIn(mainWindow.get(), "storage erased");
  mainWindow->chipRunNoAnswer();
  EXPECT_EQ(mainWindow->statusLine->toPlainText(), "Programming: no answer!");
  // The labels that follow the model pick, in the configuration window and
  // the chooser: every option profile.
  auto* model = guitest::child<QComboBox>(configWindow.get(), "modelBox");
  auto* chooserModel = guitest::child<QComboBox>(chooser.get(), "modelBox");
  for (int i = 0; i < int(qim::catalogueRows().size()); ++i) {
    guitest::pick(model, i);
    guitest::pick(chooserModel, i);
    expectNoChineseIn(configWindow.get(), QString("model %1").arg(i));
    expectNoChineseIn(chooser.get(), QString("model %1").arg(i));
    if (HasFailure()) return;
  }
  // The merge box changes the export button's caption.
  guitest::child<QCheckBox>(configWindow.get(), "mergeBox")->setChecked(true);
  EXPECT_EQ(guitest::child<QPushButton>(configWindow.get(), "exportButton")->text(), "Export merged file");
  // The configuration window's messages.
  guitest::child<QPushButton>(configWindow.get(), "exportButton")
      ->click();  // merge mode: the save dialog, answered "cancel"
  guitest::child<QCheckBox>(configWindow.get(), "mergeBox")->setChecked(false);
  messages.clear();
  guitest::child<QPushButton>(configWindow.get(), "exportButton")->click();
  EXPECT_EQ(messages, QStringList{"Please open a file first!"});
}

}  // namespace
