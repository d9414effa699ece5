/*
 * Finds the language's code, builds the string table's file name from it and opens that table. A
 * stored code of acceptable form decides alone; otherwise the locale in the environment becomes a
 * language id, the id a code, and any code but Spanish falls back to English. The table is opened
 * before the store is created, so a choice is written only once its table has opened.
 */
#include "i18n/language.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "i18n/string_table.h"

namespace {

// Codes by primary language id 0x00 to 0x27; "??" where the table has none.
constexpr const char* kCodes[] = {
    "??", "ar", "bg", "ca", "zh", "cs", "da", "de", "el", "en", "es", "fi", "fr", "he",
    "hu", "is", "it", "ja", "??", "nl", "no", "pl", "pt", "??", "ro", "ru", "hr", "sk",
    "??", "??", "??", "??", "??", "??", "uk", "be", "sl", "et", "lv", "lt",
};
constexpr unsigned kLastPrimaryId = 0x27;

// ISO 639-1 codes of the languages that have a primary id but no code in the table above, and
// of those that share one.
struct ExtraLanguage {
    const char* iso;
    unsigned primaryId;
};
// Looked up only after kCodes has no match. Shared ids lose the difference: "sr" gives 0x1A, which
// kCodes turns back into "hr".
constexpr ExtraLanguage kExtraLanguages[] = {
    {"ko", 0x12}, {"rm", 0x17}, {"sr", 0x1A}, {"bs", 0x1A}, {"sq", 0x1C}, {"sv", 0x1D},
    {"th", 0x1E}, {"tr", 0x1F}, {"ur", 0x20}, {"id", 0x21}, {"nb", 0x14}, {"nn", 0x14},
};

constexpr unsigned kEnglish = 0x09;

const char* LocaleFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') {
            return value;
        }
    }
    return nullptr;
}

// A stored code ends up in a file name: one that could leave the working directory is no code.
bool IsSafeInFileName(const std::string& code) {
    return code.find('/') == std::string::npos && code.find('\0') == std::string::npos;
}

}  // namespace

const char* LanguageCodeOf(unsigned languageId) {
    // The bits above the low 10 hold the sublanguage: 0x0C0A gives 0x0A, which is "es".
    const unsigned primary = languageId & 0x3FF;
    return primary <= kLastPrimaryId ? kCodes[primary] : "??";
}

unsigned UserDefaultLanguageId() {
    const char* locale = LocaleFromEnvironment();
    if (locale == nullptr || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0) {
        return kEnglish;
    }
    const std::string_view name(locale);
    // Cuts "C.UTF-8" to "C", which the exact comparisons above let through; without a separator
    // the whole name stays.
    const std::string_view language = name.substr(0, name.find_first_of("_.@"));
    if (language == "C" || language == "POSIX") {
        return kEnglish;
    }
    // Starts at 1 because 0 is the answer for an unknown language.
    for (unsigned id = 1; id <= kLastPrimaryId; ++id) {
        if (language == kCodes[id]) {
            return id;
        }
    }
    for (const ExtraLanguage& extra : kExtraLanguages) {
        if (language == extra.iso) {
            return extra.primaryId;
        }
    }
    return 0;
}

std::string StringTableFileName(const std::string& code) {
    return "QuillonRS-485." + code + ".stc";
}

LanguageSelection SelectLanguage(LanguageStore& store) {
    std::string code;
    if (const std::optional<XCStringW> stored = store.ReadLanguage();
        stored && stored->Length() <= kMaxLanguageCodeLength) {
        code = NarrowLowBytes(*stored);
        if (!IsSafeInFileName(code)) {
            code.clear();
        }
    }
    if (!code.empty()) {
        // No fallback to the user's language here: a stored code whose table does not open ends
        // the selection.
        return OpenStcFile(StringTableFileName(code).c_str()) ? LanguageSelection::Selected
                                                              : LanguageSelection::NoStringTable;
    }
    code = LanguageCodeOf(UserDefaultLanguageId());
    if (code != "en" && code != "es") {
        code = "en";
    }
    if (!OpenStcFile(StringTableFileName(code).c_str())) {
        return LanguageSelection::NoStringTable;
    }
    // The table stays open on failure, so texts can still be loaded.
    if (!store.Create()) {
        return LanguageSelection::StoreFailed;
    }
    store.WriteLanguage(WidenLatin1(code));
    return LanguageSelection::Selected;
}
