// The language machinery on QtCore alone: which locale gets which language, the texts each
// language shows, the start-up choice in a fresh process, and a translation file with nothing
// left untranslated.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>

#include <array>
#include <cstdio>
#include <string_view>

#include "i18n/Translation.h"

namespace quorvex {
namespace {

using Titles = std::array<const char*, kColumnCount>;

// Exactly these in Chinese; the English ones are ours to word.
const Titles kChineseTitles = {"IP或域名", "平均延迟", "当前延迟",
                               "最大延迟", "最小延迟", "丢包率"};
const Titles kEnglishTitles = {"Host", "Average", "Current", "Highest", "Lowest", "Loss"};

std::array<QString, kColumnCount> Texts(const Titles& titles) {
    std::array<QString, kColumnCount> texts;
    for (int i = 0; i < kColumnCount; ++i) texts[i] = QString::fromUtf8(titles[i]);
    return texts;
}

struct LocaleCase {
    const char* name;  // a QLocale name
    Language language;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class LocaleLanguage : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleLanguage, ChoosesTheLanguageAndItsColumnTitles) {
    const LocaleCase& c = GetParam();
    const QLocale locale(QString::fromLatin1(c.name));
    EXPECT_EQ(LanguageFor(locale), c.language);
    EXPECT_EQ(InstallTranslation(locale), c.language);
    EXPECT_EQ(ColumnTitles(),
              Texts(c.language == Language::SimplifiedChinese ? kChineseTitles : kEnglishTitles));
}

const LocaleCase kLocaleCases[] = {
    {"zh_CN", Language::SimplifiedChinese},
    {"zh_SG", Language::SimplifiedChinese},
    // The one Chinese translation serves the traditional-script locales too.
    {"zh_TW", Language::SimplifiedChinese},
    {"zh_Hant_HK", Language::SimplifiedChinese},
    {"en_US", Language::English},
    {"en_GB", Language::English},
    {"C", Language::English},
    {"de_DE", Language::English},
    {"ja_JP", Language::English},
};

INSTANTIATE_TEST_SUITE_P(Cases, LocaleLanguage, testing::ValuesIn(kLocaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstallTranslation, ALaterCallReplacesTheEarlierLanguage) {
    const struct {
        const char* locale;
        const Titles& titles;
    } steps[] = {{"zh_CN", kChineseTitles},
                 {"en_US", kEnglishTitles},
                 {"zh_CN", kChineseTitles},
                 {"zh_CN", kChineseTitles},
                 {"C", kEnglishTitles}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.locale);
        InstallTranslation(QLocale(QString::fromLatin1(step.locale)));
        EXPECT_EQ(ColumnTitles(), Texts(step.titles));
    }
}

// A fresh process of this program, told to print its column titles without installing any
// translation itself: what the start-up function chose from the environment's locale.
struct StartupCase {
    const char* name;
    const char* lcAll;
    const char* lang;
    const char* language;  // GNU LANGUAGE, a priority list
    const Titles& titles;
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class Startup : public testing::TestWithParam<StartupCase> {};

TEST_P(Startup, SpeaksTheLanguageOfTheEnvironmentsLocale) {
    const StartupCase& c = GetParam();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    const auto set = [&env](const char* name, const char* value) {
        if (*value) env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    };
    set("LC_ALL", c.lcAll);
    set("LANG", c.lang);
    set("LANGUAGE", c.language);
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-titles")});
    ASSERT_TRUE(child.waitForFinished(30000)) << child.errorString().toStdString();
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    QStringList expected;
    for (const char* title : c.titles) expected << QString::fromUtf8(title);
    EXPECT_EQ(QString::fromUtf8(child.readAllStandardOutput()), expected.join(u'\t') + u'\n');
}

const StartupCase kStartupCases[] = {
    {"Chinese", "", "zh_CN.UTF-8", "", kChineseTitles},
    {"English", "", "en_US.UTF-8", "", kEnglishTitles},
    {"NoLocale", "", "", "", kEnglishTitles},
    {"CLocale", "", "C", "", kEnglishTitles},
    {"German", "", "de_DE.UTF-8", "", kEnglishTitles},
    {"LcAllOverLang", "en_US.UTF-8", "zh_CN.UTF-8", "", kEnglishTitles},
    {"FirstSpokenLanguageOfList", "", "fr_FR.UTF-8", "fr:zh_CN:en", kChineseTitles},
};

INSTANTIATE_TEST_SUITE_P(Cases, Startup, testing::ValuesIn(kStartupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A text lupdate found but nobody translated shows in English to a Chinese user.
TEST(ChineseTranslation, EveryTextIsTranslated) {
    QFile file(QStringLiteral(QUORVEX_ZH_CN_TS));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << QUORVEX_ZH_CN_TS;
    QXmlStreamReader xml(&file);
    QString context, source;
    int messages = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"source") {
            source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            ++messages;
            const QString type = xml.attributes().value(QStringLiteral("type")).toString();
            const QString text = xml.readElementText();
            SCOPED_TRACE((context + QStringLiteral(": ") + source).toStdString());
            EXPECT_TRUE(type.isEmpty()) << "type=\"" << type.toStdString() << "\"";
            EXPECT_FALSE(text.isEmpty());
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_GT(messages, kColumnCount);
}

}  // namespace
}  // namespace quorvex

// The tests' main, on QtCore alone; with --print-titles it prints the column titles the
// start-up function's language gives and ends (the Startup tests run it so).
int main(int argc, char** argv) {
    const bool printTitles = argc == 2 && std::string_view(argv[1]) == "--print-titles";
    if (!printTitles) testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    if (printTitles) {
        QStringList titles;
        for (const QString& title : quorvex::ColumnTitles()) titles << title;
        std::fputs((titles.join(u'\t') + u'\n').toUtf8().constData(), stdout);
        return 0;
    }
    return RUN_ALL_TESTS();
}
