#pragma once

// The language the window and Project1 speak: English as written, or Russian from the
// translation the programs carry. The main window's own captions are the same in both.

#include <QLocale>
#include <QString>
#include <QTranslator>
#include <memory>
#include <optional>
#include <vector>

namespace korvand {

/// The languages the panel speaks.
enum class Language { English, Russian };

/// A --lang value: "en" or "ru", in any case; nothing for any other.
std::optional<Language> ParseLanguage(const QString& value);

/// The first of locale's UI languages that the panel speaks (on Linux from LANGUAGE, LC_ALL,
/// LC_MESSAGES and LANG; on Windows the user's display language), English when none is.
Language SystemLanguage(const QLocale& locale = QLocale::system());

/// While it lives, the application object speaks language: for Russian, the panel's translation
/// and Qt's own for its standard buttons and dialogs (where either can be found: the panel's is
/// built in, Qt's comes from the system, or is built in where no system has it). Made after the
/// application object, before the texts are; English installs nothing.
class Translations {
public:
    explicit Translations(Language language);
    /// Takes the translations out of the application object again.
    ~Translations();

    Translations(const Translations&) = delete;
    Translations& operator=(const Translations&) = delete;

    /// True when the panel's own translation for a language other than English is installed.
    bool installed() const noexcept { return m_installed; }

private:
    std::vector<std::unique_ptr<QTranslator>> m_translators;
    bool m_installed = false;
};

}  // namespace korvand
