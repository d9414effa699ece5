#pragma once

#include <optional>
#include <string>

#include "base/xc_string.h"

// The per-user store that remembers the chosen language between runs.
class LanguageStore {
  public:
    virtual ~LanguageStore() = default;
    // The stored language code, when there is one and it is a text; none otherwise.
    virtual std::optional<XCStringW> ReadLanguage() = 0;
    // Makes sure the store exists and can take a value; false when it cannot be created.
    virtual bool Create() = 0;
    // Stores the code; the outcome is not reported, as a failure here only costs the next start
    // a new choice.
    virtual void WriteLanguage(const XCStringW& code) = 0;
};

enum class LanguageSelection {
    Selected,       // a string table is open
    NoStringTable,  // the language's string table file is missing or damaged
    StoreFailed,    // the table is open, but the choice could not be stored (show text 2)
};

// Two-letter code of the primary language of a Windows language id (its low 10 bits), "??" for
// languages without a code here.
const char* LanguageCodeOf(unsigned languageId);

// The user's language as a Windows language id, from LC_ALL, LC_MESSAGES or LANG ("es_AR.UTF-8"
// gives Spanish, 0x0A). Unset, "C" and "POSIX" count as English; unknown languages give 0.
unsigned UserDefaultLanguageId();

// "QuillonRS-485." + code + ".stc".
std::string StringTableFileName(const std::string& code);

// Picks the language (the stored one, else the user's, narrowed to Spanish or English), opens its
// string table in the working directory and, on a first start, stores the choice.
LanguageSelection SelectLanguage(LanguageStore& store);

// Longest stored code that is taken as one: the value must fit 32 units with its terminator.
inline constexpr int kMaxLanguageCodeLength = 31;
