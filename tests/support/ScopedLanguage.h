// Speaks the language of a given locale for a test's time, then the environment's again.
#pragma once

#include <QLocale>
#include <QString>

#include "i18n/Translation.h"

namespace quorvex::test {

class ScopedLanguage {
public:
    explicit ScopedLanguage(const char* locale) {
        InstallTranslation(QLocale(QString::fromLatin1(locale)));
    }
    ~ScopedLanguage() { InstallTranslation(QLocale()); }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;
};

}  // namespace quorvex::test
