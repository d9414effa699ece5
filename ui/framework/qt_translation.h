#pragma once

#include <QTranslator>
#include <string>

// Puts Qt's own texts (the standard buttons, the file dialogs, context menus, the system's reasons)
// in the window's language while it lives: Qt's translation for the two-letter code, from the
// system's Qt translations. Without one, Qt's texts stay English.
class QtTranslation {
  public:
    explicit QtTranslation(const std::string& code);
    ~QtTranslation();
    QtTranslation(const QtTranslation&) = delete;
    QtTranslation& operator=(const QtTranslation&) = delete;

    bool Loaded() const { return loaded; }

  private:
    QTranslator translator;
    bool loaded = false;
};
