// SPDX-License-Identifier: Apache-2.0
#include "ui/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace qim {
namespace {

// Compiled by the build from translations/qimwriter_en.ts and carried as a
// resource (qt_add_translations in CMakeLists.txt).
const QString kEnglishCatalogue = QStringLiteral(":/i18n/qimwriter_en.qm");

// Qt's own texts (file dialogs, standard buttons) for the original,
// Chinese windows, from Qt's catalogues (Debian: qt6-translations-l10n).
// The English windows keep Qt's built-in English texts.
const QString kQtChineseCatalogue = QStringLiteral("qtbase_zh_CN");

// Chooses the language of the windows and installs the matching Qt translators. The choice comes
// from takeLanguageArguments or, from the environment and system locale, systemLanguage;
// useLanguage then puts it into effect for the whole application. This struct is the single
// process-wide record of that: it owns the installed translators, and its language field is what
// currentLanguage reports. Lookups such as windowText go through QCoreApplication and so depend on
// useLanguage having run first.
struct Installed {
  std::unique_ptr<QTranslator> translator;
  std::unique_ptr<QTranslator> qtTranslator;
  UiLanguage language = UiLanguage::Original;
};

Installed& installed() {
  static Installed instance;
  return instance;
}

}  // namespace

QString windowText(const char* text) { return QCoreApplication::translate(kWindowTextsContext, text); }

std::optional<UiLanguage> languageNamed(const QString& name) {
  if (name == QLatin1String("en")) return UiLanguage::English;
  if (name == QLatin1String("zh")) return UiLanguage::Original;
  return std::nullopt;
}

UiLanguage languageForLocale(const QString& messagesLocale, const QStringList& uiLanguages) {
  // Drops the codeset and the modifier: "C.UTF-8" becomes "C" and "en_US.UTF-8" becomes "en_US".
  const QString base = messagesLocale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
  if (base.isEmpty() || base == QLatin1String("C") || base == QLatin1String("POSIX")) return UiLanguage::Original;
  if (uiLanguages.isEmpty()) return UiLanguage::Original;
  const QString& first = uiLanguages.front();
  // The separator is part of the prefix so that a longer language code that merely starts with
  // "en" does not count as English.
  const bool english = first.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0 ||
                       first.startsWith(QLatin1String("en-"), Qt::CaseInsensitive) ||
                       first.startsWith(QLatin1String("en_"), Qt::CaseInsensitive);
  return english ? UiLanguage::English : UiLanguage::Original;
}

UiLanguage systemLanguage() {
  QString messages;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    messages = qEnvironmentVariable(name);
    // A variable set to an empty string is passed over like an unset one, so LANG still counts
    // when LC_ALL is empty.
    if (!messages.isEmpty()) break;
  }
  return languageForLocale(messages, QLocale::system().uiLanguages());
}

LanguageArguments takeLanguageArguments(const QStringList& arguments) {
  LanguageArguments result;
  const QString option = QStringLiteral("--lang");
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    QString value;
    // Index 0 is the program's name; it goes to rest unexamined.
    if (i > 0 && arg == option) {
      if (i + 1 >= arguments.size()) {
        result.error = QStringLiteral("--lang needs a value: en or zh");
        return result;
      }
      // Advancing i consumes the value, which keeps it out of rest.
      value = arguments[++i];
    } else if (i > 0 && arg.startsWith(option + QLatin1Char('='))) {
      value = arg.mid(option.size() + 1);
    } else {
      result.rest << arg;
      continue;
    }
    const auto language = languageNamed(value);
    if (!language) {
      result.error = QStringLiteral("unknown language '%1' for --lang: use en or zh").arg(value);
      return result;
    }
    // The loop goes on, so the last of several options wins, but an invalid one anywhere still
    // ends in an error.
    result.chosen = language;
  }
  return result;
}

bool useLanguage(UiLanguage language) {
  Installed& state = installed();
  // The old translators go before anything new is loaded, so switching never stacks catalogues. If
  // English then fails to load, the state is already Original, with no Qt catalogue installed
  // either.
  if (state.translator) {
    QCoreApplication::removeTranslator(state.translator.get());
    state.translator.reset();
  }
  if (state.qtTranslator) {
    QCoreApplication::removeTranslator(state.qtTranslator.get());
    state.qtTranslator.reset();
  }
  state.language = UiLanguage::Original;
  if (language == UiLanguage::Original) {
    // Without the catalogue Qt's dialogs stay English; the windows' own texts are unaffected.
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(kQtChineseCatalogue, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(qt.get()))
      state.qtTranslator = std::move(qt);
    return true;
  }
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(kEnglishCatalogue) || !QCoreApplication::installTranslator(translator.get())) return false;
  // installTranslator does not take ownership; the static must keep the object alive for as long
  // as it is in use.
  state.translator = std::move(translator);
  state.language = language;
  return true;
}

UiLanguage currentLanguage() { return installed().language; }

}  // namespace qim
