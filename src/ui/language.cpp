#include "language.h"

#include <QCoreApplication>
#include <QLibraryInfo>

// The resource initialiser has to be named at global scope, and a static library's resources
// are only linked in when something names it.
static void InitTranslationResources() { Q_INIT_RESOURCE(korvand_translations); }

namespace korvand {

namespace {

const QString Resources = QStringLiteral(":/translations");

// Loads name_<language>.qm from the first folder that has it and installs it.
std::unique_ptr<QTranslator> Install(const QString& name, const QLocale& locale,
                                     const QStringList& folders) {
    auto translator = std::make_unique<QTranslator>();
    for (const QString& folder : folders) {
        if (translator->load(locale, name, QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator.get())) {
            return translator;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<Language> ParseLanguage(const QString& value) {
    if (value.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0) return Language::English;
    if (value.compare(QLatin1String("ru"), Qt::CaseInsensitive) == 0) return Language::Russian;
    return std::nullopt;
}

Language SystemLanguage(const QLocale& locale) {
    for (const QString& name : locale.uiLanguages()) {
        const QString language = name.section(QLatin1Char('-'), 0, 0).toLower();
        if (language == QLatin1String("ru")) return Language::Russian;
        if (language == QLatin1String("en")) return Language::English;
    }
    return Language::English;
}

Translations::Translations(Language language) {
    InitTranslationResources();
    if (language == Language::English) return;
    const QLocale locale(QLocale::Russian, QLocale::Russia);
    if (auto own = Install(QStringLiteral("korvand"), locale, {Resources})) {
        m_translators.push_back(std::move(own));
        m_installed = true;
    }
    // The system's copy first: it matches the Qt the program runs with.
    if (auto qt = Install(QStringLiteral("qtbase"), locale,
                          {QLibraryInfo::path(QLibraryInfo::TranslationsPath), Resources})) {
        m_translators.push_back(std::move(qt));
    }
}

Translations::~Translations() {
    for (const auto& translator : m_translators) {
        QCoreApplication::removeTranslator(translator.get());
    }
}

}  // namespace korvand
