#pragma once

#include "i18n/language.h"

// The language choice in the user's settings: QSettings("Tarvel", "QuillonRS485"), key
// "Language". On Linux that is ~/.config/Tarvel/QuillonRS485.conf (honouring XDG_CONFIG_HOME).
class SettingsLanguageStore : public LanguageStore {
  public:
    std::optional<XCStringW> ReadLanguage() override;
    bool Create() override;
    void WriteLanguage(const XCStringW& code) override;
};
