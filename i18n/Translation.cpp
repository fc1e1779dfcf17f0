#include "i18n/Translation.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <QTranslator>

namespace quorvex {

namespace {

// lrelease's output for quorvex_zh_CN.ts, compiled in by qt_add_translations.
constexpr char kChineseTranslation[] = ":/i18n/quorvex_zh_CN.qm";

// The translator InstallTranslation put in place; the application owns it, so it is gone with
// the application.
QPointer<QTranslator>& Installed() {
    static QPointer<QTranslator> translator;
    return translator;
}

// The context of texts that are no class's own.
constexpr char kColumnsContext[] = "quorvex::Columns";

const char* const kColumnTitles[kColumnCount] = {
    QT_TRANSLATE_NOOP("quorvex::Columns", "Host"),
    QT_TRANSLATE_NOOP("quorvex::Columns", "Average"),
    QT_TRANSLATE_NOOP("quorvex::Columns", "Current"),
    QT_TRANSLATE_NOOP("quorvex::Columns", "Highest"),
    QT_TRANSLATE_NOOP("quorvex::Columns", "Lowest"),
    QT_TRANSLATE_NOOP("quorvex::Columns", "Loss"),
};

void InstallLocaleTranslation() { InstallTranslation(QLocale()); }

}  // namespace

Language LanguageFor(const QLocale& locale) {
    for (const QString& name : locale.uiLanguages()) {
        switch (QLocale(name).language()) {
            case QLocale::Chinese:
                return Language::SimplifiedChinese;
            case QLocale::English:
                return Language::English;
            default:
                break;
        }
    }
    return Language::English;
}

Language InstallTranslation(const QLocale& locale) {
    QPointer<QTranslator>& installed = Installed();
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    const Language language = LanguageFor(locale);
    if (language == Language::English) return Language::English;
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The file is compiled in; failing to load it means a broken build, and English is still
    // every text's source.
    if (!translator->load(QString::fromLatin1(kChineseTranslation)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return Language::English;
    }
    installed = translator;
    return language;
}

std::array<QString, kColumnCount> ColumnTitles() {
    std::array<QString, kColumnCount> titles;
    for (int column = 0; column < kColumnCount; ++column)
        titles[column] = QCoreApplication::translate(kColumnsContext, kColumnTitles[column]);
    return titles;
}

// Every program that shows Quorvex's texts links this file (the column titles live here), and
// with it this start-up function: the translator is in place before the first text is made.
Q_COREAPP_STARTUP_FUNCTION(InstallLocaleTranslation)

}  // namespace quorvex
