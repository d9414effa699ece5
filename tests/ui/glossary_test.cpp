// The window texts of each language speak one vocabulary, the one its glossary for translators
// sets; and every text of the tables is one the string-table checks know as a window text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "i18n/window_text_ids.h"

namespace {

const std::string kSource = QUILLON_SOURCE_DIR;

// The texts of a table's source, by id.
std::map<unsigned, std::string> TextsOf(const std::string& language) {
    std::map<unsigned, std::string> texts;
    std::ifstream in(kSource + "/i18n/texts/" + language + ".txt");
    const std::regex entry(R"(^(\d+)\t(.*)$)");
    std::smatch found;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, found, entry)) {
            texts[static_cast<unsigned>(std::stoul(found[1]))] = found[2];
        }
    }
    return texts;
}

std::vector<std::string> Split(const std::string& cell) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= cell.size()) {
        std::size_t end = cell.find(';', start);
        if (end == std::string::npos) {
            end = cell.size();
        }
        std::string part = cell.substr(start, end - start);
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        if (!part.empty()) {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

struct Rule {
    std::string never;
    std::vector<std::string> exceptIn;
};

// The rules of a glossary's table: | thing | say | never | except in |.
std::vector<Rule> RulesOf(const std::string& language) {
    std::vector<Rule> rules;
    std::ifstream in(kSource + "/docs/translators/glossary-" + language + ".md");
    int row = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("| ")) {
            continue;
        }
        if (++row <= 2) {  // the header and its rule
            continue;
        }
        std::vector<std::string> cells;
        std::size_t start = 1;
        for (std::size_t bar = line.find('|', start); bar != std::string::npos;
             bar = line.find('|', start)) {
            cells.push_back(line.substr(start, bar - start));
            start = bar + 1;
        }
        if (cells.size() != 4) {
            ADD_FAILURE() << language << " glossary row is not four cells: " << line;
            continue;
        }
        for (const std::string& never : Split(cells[2])) {
            rules.push_back({never, Split(cells[3])});
        }
    }
    EXPECT_GT(rules.size(), 3u) << language;
    return rules;
}

bool WordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || (c & 0x80) != 0;
}

// Where a text uses a word the glossary forbids, outside the phrases it allows it in.
std::vector<std::string> Breaches(const std::string& text, const Rule& rule) {
    std::vector<std::string> breaches;
    for (std::size_t at = text.find(rule.never); at != std::string::npos;
         at = text.find(rule.never, at + 1)) {
        const std::size_t end = at + rule.never.size();
        const bool whole = (at == 0 || !WordCharacter(text[at - 1])) &&
                           (end == text.size() || !WordCharacter(text[end]));
        const bool allowed =
            std::any_of(rule.exceptIn.begin(), rule.exceptIn.end(), [&](const std::string& phrase) {
                for (std::size_t p = text.find(phrase); p != std::string::npos;
                     p = text.find(phrase, p + 1)) {
                    if (p <= at && end <= p + phrase.size()) {
                        return true;
                    }
                }
                return false;
            });
        if (whole && !allowed) {
            breaches.push_back("\"" + rule.never + "\"");
        }
    }
    return breaches;
}

}  // namespace

TEST(Glossary, EveryWindowTextUsesItsLanguagesWords) {
    for (const char* language : {"en", "es"}) {
        const std::vector<Rule> rules = RulesOf(language);
        for (const auto& [id, text] : TextsOf(language)) {
            for (const Rule& rule : rules) {
                for (const std::string& breach : Breaches(text, rule)) {
                    ADD_FAILURE() << language << " text " << id << " uses " << breach << ": "
                                  << text;
                }
            }
        }
    }
}

TEST(Glossary, ABreachIsFoundAndAnAllowedPhraseIsNot) {
    const Rule rule{"dispositivo", {"servidor de dispositivos serie"}};
    EXPECT_EQ(Breaches("El dispositivo no responde.", rule).size(), 1u);
    EXPECT_TRUE(Breaches("el servidor de dispositivos serie", rule).empty());
    EXPECT_TRUE(Breaches("los dispositivos", rule).empty());  // another word
}

// Both tables hold the same ids, and each is in the list the string-table checks walk, so a
// missing or empty Spanish text fails a test.
TEST(Glossary, EveryTextOfTheTablesIsAKnownWindowText) {
    const std::map<unsigned, std::string> en = TextsOf("en");
    const std::map<unsigned, std::string> es = TextsOf("es");
    ASSERT_FALSE(en.empty());
    for (const auto& [id, text] : en) {
        EXPECT_TRUE(es.contains(id)) << "es lacks text " << id;
        EXPECT_NE(std::find(std::begin(kWindowTextIds), std::end(kWindowTextIds), id),
                  std::end(kWindowTextIds))
            << "text " << id << " is not in i18n/window_text_ids.h";
    }
    for (const auto& [id, text] : es) {
        EXPECT_TRUE(en.contains(id)) << "en lacks text " << id;
    }
}
