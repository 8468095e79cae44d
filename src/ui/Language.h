// SPDX-License-Identifier: Apache-2.0
// The language of the windows' texts. The windows are written with their
// original texts (mostly Chinese); an English catalogue, compiled from
// translations/qimwriter_en.ts into the program, can replace them.
//
// Which one a run uses: `--lang en` or `--lang zh` on the command line;
// without it English when the first UI language of the system locale is
// English (LANG=en_US.UTF-8, or LANGUAGE=en over another locale), the
// original texts under every other locale. As with gettext, LANGUAGE counts
// only when the messages locale (LC_ALL, else LC_MESSAGES, else LANG) is set
// and is not C or POSIX: under C, C.UTF-8 and POSIX the texts are the
// original ones whatever LANGUAGE says.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace qim {

enum class UiLanguage { Original, English };

// The one translation context of the texts in ui/WindowTexts.h (their
// QT_TRANSLATE_NOOP markers name it).
inline constexpr const char* kWindowTextsContext = "WindowTexts";

// A text of ui/WindowTexts.h as the windows show it in the language in use.
QString windowText(const char* text);

// The value of --lang: "en" or "zh"; nothing for any other.
[[nodiscard]] std::optional<UiLanguage> languageNamed(const QString& name);

// The rule above: `messagesLocale` as LC_ALL, LC_MESSAGES or LANG give it
// (empty when none is set), `uiLanguages` as QLocale::system().uiLanguages()
// lists them; English when the first entry names English ("en", "en-US",
// "en_GB", ...) and the messages locale is neither unset nor C/POSIX.
UiLanguage languageForLocale(const QString& messagesLocale, const QStringList& uiLanguages);
// The same for this process's environment and system locale.
UiLanguage systemLanguage();

// --lang VALUE or --lang=VALUE taken out of a program's arguments.
struct LanguageArguments {
  std::optional<UiLanguage> chosen;  // nothing: not given
  QString error;                     // not empty: the arguments are refused
  QStringList rest;                  // the other arguments, in order
};
LanguageArguments takeLanguageArguments(const QStringList& arguments);

// Installs the English catalogue, or removes it for the original texts
// (Qt's own texts then come from Qt's Chinese catalogue where installed). Call
// before the windows are created: they take their fixed texts when they are
// built. False when the English catalogue cannot be loaded (the original
// texts stay).
[[nodiscard]] bool useLanguage(UiLanguage language);
UiLanguage currentLanguage();

}  // namespace qim
