// What the manual page and the README promise about each command of quillon-cli, checked
// against the commands themselves: their exit codes and their options. A code or option the
// program has and the documents lack, or the other way round, fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/files.h"
#include "tests/tools/cli_run.h"
#include "tools/cli/command.h"
#include "tools/cli/exit_codes.h"

namespace {

// The options a command declares, each with its spellings ("-o", "--output").
class OptionNames : public CommandOptions {
  public:
    // One set per declared option, so that the spellings of one option stay together and a
    // document may name either of them.
    std::vector<std::set<std::string>> options;

    bool Takes(const std::string& spelling) const {
        return std::ranges::any_of(options,
                                   [&](const auto& names) { return names.contains(spelling); });
    }

    // Positional arguments are dropped: they have no dashed spelling that OptionsIn could find in
    // the synopsis.
    void Argument(const char*, std::string&, const std::string&) override {}
    void Arguments(const char*, std::vector<std::string>&, const std::string&) override {}
    void OptionalArguments(const char*, std::vector<std::string>&, const std::string&) override {}
    // Declare is called here just to collect names, so the variables passed by reference are left
    // as they are.
    void Text(const char* n, std::string&, const std::string&) override { Add(n); }
    void Text(const char* n, std::optional<std::string>&, const std::string&) override { Add(n); }
    void RequiredTexts(const char* n, std::vector<std::string>&, const std::string&) override {
        Add(n);
    }
    void Choice(const char* n, std::string&, const std::vector<std::string>&,
                const std::string&) override {
        Add(n);
    }
    void Number(const char* n, int&, int, int, const std::string&) override { Add(n); }
    void Number(const char* n, std::optional<int>&, int, int, const std::string&) override {
        Add(n);
    }
    void Number(const char* n, std::optional<double>&, double, double,
                const std::string&) override {
        Add(n);
    }
    void Flag(const char* n, bool&, const std::string&) override { Add(n); }
    void FlagOrChoice(const char* n, std::string&, const std::string&,
                      const std::vector<std::string>&, const std::string&) override {
        Add(n);
    }

  private:
    // Splits at commas and trims nothing: "-o,--output" gives two names, while a blank after the
    // comma would become part of the second name.
    void Add(const std::string& spelled) {
        std::set<std::string> names;
        std::istringstream spellings(spelled);
        for (std::string name; std::getline(spellings, name, ',');) {
            names.insert(name);
        }
        options.push_back(names);
    }
};

std::string Source(const char* path) {
    return ReadText(std::string(QUILLON_SOURCE_DIR) + "/" + path);
}

// A manual page's text without its font macros and escapes: ".B \-\-json" reads "--json".
std::string Plain(const std::string& roff) {
    std::string text = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    // $1 puts back the line break before a removed macro, so lines stay apart. Macros outside this
    // list, such as .SH and .br, are kept, and the synopsis test searches for them.
    text = std::regex_replace(text, std::regex(R"((^|\n)\.(B|I|BR|RB|IR|BI|IP|PP)( |\n))"), "$1");
    return std::regex_replace(text, std::regex("\""), "");
}

// Codes at the start of the text or after ", " or "; ": "0, 1, 2 (also ...), 128 + n".
std::set<int> CodesIn(const std::string& text) {
    std::set<int> codes;
    // The lookahead checks what follows the digits without consuming it, so a ", " can still
    // introduce the next code. From "0, 2 (also 7), 128 + n" this takes 0, 2 and 128; the 7 is
    // left out because it follows a word and not a separator.
    static const std::regex code(R"((?:^|[,;] )(\d+)(?= ?\+ ?n|[ ,.;]|$))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), code);
         it != std::sregex_iterator(); ++it) {
        codes.insert(std::stoi((*it)[1]));
    }
    return codes;
}

// As a set, the command's list compares equal to a document's whatever the order or repetition of
// its codes.
std::set<int> ProgramCodes(const Command& command) {
    const std::vector<int> listed = ListedExitCodes(command.ExitCodes());
    return {listed.begin(), listed.end()};
}

// The manual page's EXIT STATUS, per command: ".TP\n.B read\n0, 1, 2, 3, 5, 64." (one entry may
// name two commands).
std::map<std::string, std::set<int>> ManualCodes() {
    const std::string page = Source("packaging/man/quillon-cli.1.in");
    // The list by command runs from this sentence to the next .SH heading. If the sentence is
    // reworded, find gives npos and substr throws, so the test fails at once instead of comparing
    // against nothing.
    const std::size_t start = page.find("Each command, as its");
    std::string section = page.substr(start, page.find("\n.SH", start) - start);
    std::map<std::string, std::set<int>> codes;
    std::size_t at = section.find("\n.TP\n");
    while (at != std::string::npos) {
        const std::size_t next = section.find("\n.TP\n", at + 1);
        // The 5 is the length of "\n.TP\n". For the last entry next is npos, which leaves a huge
        // count, and substr stops at the end of the section.
        const std::string entry = section.substr(at + 5, next - at - 5);
        const std::size_t headEnd = entry.find('\n');
        const std::string head = Plain(entry.substr(0, headEnd));
        const std::string body = Plain(entry.substr(headEnd + 1));
        std::string joined;
        std::istringstream lines(body);
        for (std::string line; std::getline(lines, line);) {
            // Lines are joined with a space, except before one that starts with a comma or full
            // stop: "2" and ", 3" become "2, 3".
            joined +=
                (joined.empty() || line.starts_with(",") || line.starts_with(".") ? "" : " ") +
                line;
        }
        // Commas become blanks, so a head such as "a, b" is read as two names and both get the
        // codes of this entry.
        std::istringstream names(std::regex_replace(head, std::regex(","), " "));
        for (std::string name; names >> name;) {
            codes[name] = CodesIn(joined);
        }
        at = next;
    }
    return codes;
}

// The README's table of commands: "| `read` | 0, 1, 2, 3, 5, 64 |".
std::map<std::string, std::set<int>> ReadmeCodes() {
    std::map<std::string, std::set<int>> codes;
    const std::string readme = Source("README.md");
    // A row is the command, one cell that is skipped, then the codes: "| `quillon-cli read` | text
    // | 0, 1, 64 |". The match stops before the line break, because the match of the next row has
    // to begin with it.
    static const std::regex row(R"(\n\| `quillon-cli ([a-z0-9-]+)` \| [^|\n]* \| ([0-9, +n]+) \|)");
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), row);
         it != std::sregex_iterator(); ++it) {
        codes[(*it)[1]] = CodesIn((*it)[2]);
    }
    return codes;
}

}  // namespace

TEST(CommandDocs, EveryCommandsExitCodesAreTheDocumentsOwn) {
    const std::map<std::string, std::set<int>> manual = ManualCodes();
    const std::map<std::string, std::set<int>> readme = ReadmeCodes();
    std::set<int> used;
    for (const std::unique_ptr<Command>& command : AllCommands()) {
        const std::set<int> codes = ProgramCodes(*command);
        SCOPED_TRACE(command->Name());
        // Success and wrong usage (64) are possible for every command, so both must be in its
        // list.
        EXPECT_TRUE(codes.contains(0) && codes.contains(64)) << command->ExitCodes();
        // A command that a document lacks compares as an empty set. That gives an ordinary
        // mismatch under the command's name, where at() alone would throw and end the test.
        EXPECT_EQ(manual.contains(command->Name()) ? manual.at(command->Name()) : std::set<int>(),
                  codes);
        EXPECT_EQ(readme.contains(command->Name()) ? readme.at(command->Name()) : std::set<int>(),
                  codes);
        used.insert(codes.begin(), codes.end());
    }
    // The loop above goes through the program's commands, so a command that only a document names
    // shows up here, as a difference in size.
    EXPECT_EQ(manual.size(), AllCommands().size());
    EXPECT_EQ(readme.size(), AllCommands().size());

    // The codes every command together may give are the ones the tool's --help, the manual
    // page's list and the README's paragraph explain.
    std::set<int> explained;
    for (const ExitMeaning& exit : ExitMeanings()) {
        explained.insert(exit.code);
    }
    // This works both ways: it fails for a code some command lists without an explanation, and for
    // an explained code that no command lists.
    EXPECT_EQ(used, explained);
    const CliRun help = Cli({"--help"});
    // The help text may wrap its list of codes, so it is made one line before the codes are read
    // from it.
    const std::string helpText = std::regex_replace(help.out, std::regex("\n"), " ");
    const std::vector<int> listed = ListedExitCodes(helpText);
    EXPECT_EQ(std::set<int>(listed.begin(), listed.end()), explained) << help.out;

    const std::string page = Source("packaging/man/quillon-cli.1.in");
    // The general list ends at the sentence where ManualCodes begins, which keeps the entries of
    // single commands out of this set.
    const std::size_t exitStatus = page.find(".SH EXIT STATUS");
    const std::string general =
        page.substr(exitStatus, page.find("Each command, as its") - exitStatus);
    std::set<int> manualGeneral;
    // Matches a line that holds nothing but a bold code: ".B 2" gives 2 and ".B 128 + n" gives
    // 128. It needs the raw page, since Plain would strip the .B.
    static const std::regex item(R"(\n\.B (\d+)( \+ n)?\n)");
    for (auto it = std::sregex_iterator(general.begin(), general.end(), item);
         it != std::sregex_iterator(); ++it) {
        manualGeneral.insert(std::stoi((*it)[1]));
    }
    EXPECT_EQ(manualGeneral, explained);
}

std::set<std::string> OptionsIn(const std::string& text) {
    std::set<std::string> options;
    // An option must start the text or follow white space, "[", "|" or "(", so the hyphen inside a
    // word such as "read-out" begins none. "[-o|--output FILE]" gives -o and --output.
    static const std::regex option(R"((?:^|[\s\[|(])(--?[a-z][a-z0-9-]*))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.insert((*it)[1]);
    }
    return options;
}

// Every option a command takes is in its lines of the manual page's synopsis or in the
// paragraph after it that names the options many commands share; and the synopsis names no
// option a command does not take.
TEST(CommandDocs, TheSynopsisNamesEveryOptionOfEachCommand) {
    const std::string page = Plain(Source("packaging/man/quillon-cli.1.in"));
    const std::size_t begin = page.find(".SH SYNOPSIS");
    const std::string synopsis = page.substr(begin, page.find(".SH DESCRIPTION") - begin);
    // The shared options are taken from this sentence to the end of the synopsis; without the
    // sentence substr throws.
    const std::set<std::string> shared =
        OptionsIn(synopsis.substr(synopsis.find("Every command also takes")));
    for (const std::unique_ptr<Command>& command : AllCommands()) {
        OptionNames declared;
        command->Declare(declared);
        std::set<std::string> documented;
        const std::string head = std::string("quillon-cli ") + command->Name();
        for (std::size_t at = synopsis.find(head + "\n"); at != std::string::npos;
             at = synopsis.find(head, at + 1)) {
            // A block ends at the next .br. The options of all blocks found for a command are
            // merged, so each of its forms may show a different part of them.
            const std::set<std::string> block =
                OptionsIn(synopsis.substr(at, synopsis.find(".br", at) - at));
            documented.insert(block.begin(), block.end());
        }
        for (const std::set<std::string>& option : declared.options) {
            // One documented spelling is enough, in the command's own blocks or in the shared
            // paragraph.
            EXPECT_TRUE(std::ranges::any_of(option,
                                            [&](const std::string& name) {
                                                return documented.contains(name) ||
                                                       shared.contains(name);
                                            }))
                << command->Name() << " " << *option.rbegin();
        }
        // The reverse check covers the command's own blocks; an option named just in the shared
        // paragraph is not held against a command that does not declare it.
        for (const std::string& option : documented) {
            EXPECT_TRUE(declared.Takes(option)) << command->Name() << " " << option;
        }
    }
}
