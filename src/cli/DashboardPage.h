// SPDX-License-Identifier: Apache-2.0
// The dashboard's one page: HTML with its style and script inline, nothing
// fetched from anywhere but this server's own /api/v1/ (the figures as JSON,
// the events that say when to fetch them again). The script puts every
// value from a record into the page as text (textContent, attributes of
// numbers only), never as markup; the Content-Security-Policy sent with the
// page allows only this script and this style, by their hashes.
#pragma once

#include <string>

namespace qim::cli {

enum class PageLanguage { Chinese, English };

// "zh" or "en"; nothing else is a language.
[[nodiscard]] bool pageLanguageNamed(const std::string& name, PageLanguage& out);

// The language of the page when --lang is not given, by the rule the
// windows follow: English when the first UI language of the locale is
// English (LANG=en_US.UTF-8, or LANGUAGE=en over another locale that is not
// C), the original Chinese texts under every other locale and under C,
// C.UTF-8 and POSIX. `messagesLocale` is LC_ALL, else LC_MESSAGES, else
// LANG; `languageList` is LANGUAGE.
PageLanguage pageLanguageForLocale(const std::string& messagesLocale, const std::string& languageList);
PageLanguage systemPageLanguage();

// The page, in `language` first (the reader can switch it on the page).
std::string dashboardPage(PageLanguage language);
// The Content-Security-Policy for that page.
std::string dashboardPagePolicy();

}  // namespace qim::cli
