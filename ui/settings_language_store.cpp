#include "ui/settings_language_store.h"

#include <QSettings>
#include <QString>

namespace {

constexpr const char* kOrganisation = "Tarvel";
constexpr const char* kApplication = "QuillonRS485";
constexpr const char* kLanguageKey = "Language";

}  // namespace

std::optional<XCStringW> SettingsLanguageStore::ReadLanguage() {
    const QSettings settings(kOrganisation, kApplication);
    const QVariant value = settings.value(kLanguageKey);
    // Only a text counts; a list or any other stored type is no language.
    if (!value.isValid() || value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    const QString code = value.toString();
    return XCStringW(std::u16string_view(reinterpret_cast<const char16_t*>(code.utf16()),
                                         static_cast<std::size_t>(code.size())));
}

bool SettingsLanguageStore::Create() {
    // Creates the settings folder when needed and tells whether the file can be written.
    const QSettings settings(kOrganisation, kApplication);
    return settings.isWritable() && settings.status() == QSettings::NoError;
}

void SettingsLanguageStore::WriteLanguage(const XCStringW& code) {
    QSettings settings(kOrganisation, kApplication);
    settings.setValue(kLanguageKey, QString::fromUtf16(code.Data(), code.Length()));
    settings.sync();
}
