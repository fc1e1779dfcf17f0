// The language Quorvex speaks, and the texts that every view of it shows. QtCore only, so the
// window and a terminal view share them.
//
//   QLocale -> LanguageFor -> InstallTranslation: the compiled-in Simplified Chinese translator
//   for a Chinese locale, none for any other (the source texts are English) -> tr() everywhere
//
// The program needs no call: a start-up function installs the translator for the user's locale
// (QLocale()) as soon as the application object exists, before any text is made. Call
// InstallTranslation only to speak another language than the locale's (tests do). UI thread
// only.
#pragma once

#include <QLocale>
#include <QString>
#include <array>

namespace quorvex {

enum class Language { English, SimplifiedChinese };

// The language for `locale`: the first of its UI languages that Quorvex speaks (so a
// LANGUAGE=fr:zh list gets Chinese); every Chinese locale gets Simplified Chinese, every locale
// without a spoken language English.
Language LanguageFor(const QLocale& locale);

// Installs into the running application the translator for LanguageFor(locale), replacing the
// one an earlier call installed; returns that language. Needs a QCoreApplication.
Language InstallTranslation(const QLocale& locale);

// The main window's six columns.
inline constexpr int kColumnCount = 6;

// The column titles in the installed language: the target (IP address or host name), its
// average, current, highest and lowest delay, and its loss rate.
std::array<QString, kColumnCount> ColumnTitles();

}  // namespace quorvex
