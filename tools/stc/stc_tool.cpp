/*
 * Turns a command line into one of three jobs on string table files: building a table from
 * translators' text, printing a table back as text, or reporting whether a table reads properly.
 * RunStcTool parses the arguments and hands over to the function for the chosen subcommand, whose
 * return value becomes the exit code. Results go to `out` and problems and warnings to `err`, so
 * redirected output holds only results. Nothing is kept between calls.
 */
#include "tools/stc/stc_tool.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/read_file.h"
#include "i18n/string_table.h"
#include "i18n/window_text_ids.h"
#include "tools/stc/stc_file.h"
#include "tools/stc/stc_source.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;

// Whether two paths name the same file (the same device and inode).
bool SameFile(const std::string& a, const std::string& b) {
    // stat follows symbolic links, so a link to a file counts as that file, and so does a second
    // hard link. A path that cannot be examined makes the answer false, which is what lets an
    // output that does not exist yet through.
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The source is read, compared with the output path and parsed in full before anything is written,
// so a mistake in the source leaves an earlier output file as it was.
int Compile(const std::string& sourcePath, const std::string& outputPath, std::ostream& out,
            std::ostream& err) {
    std::string text;
    int failure = 0;
    if (const FileReadResult read = ReadRegularFile(sourcePath, kStcMaxFileBytes, text, &failure);
        read != FileReadResult::Read) {
        err << "quillon-stc: " << sourcePath << ": "
            << ReadFailureReason(read, failure, kStcMaxFileBytes) << '\n';
        return kExitFailure;
    }
    // Comparing the files and not the path texts also catches "a.txt" against "./a.txt". Without
    // this check the table would replace the translators' text.
    if (SameFile(sourcePath, outputPath)) {
        err << "quillon-stc: " << outputPath
            << ": the output is the source itself; choose another output file\n";
        return kExitFailure;
    }
    StcSource source;
    StcSourceError error;
    if (!ParseStcSource(text, source, error)) {
        if (error.line > 0) {
            err << "quillon-stc: " << sourcePath << ':' << error.line << ": " << error.message
                << '\n';
        } else {
            err << "quillon-stc: " << sourcePath << ": " << error.message << '\n';
        }
        return kExitFailure;
    }
    std::string problem;
    if (!WriteFileAtomically(outputPath, BuildStcFile(source), problem)) {
        err << "quillon-stc: " << outputPath << ": " << problem << '\n';
        return kExitFailure;
    }
    // Counts parsed entries, not lines: three entries and two # lines give "3 texts".
    out << outputPath << ": " << source.texts.size() << " texts\n";
    return 0;
}

// The whole table is read before the first line is printed, so a table that cannot be read puts
// nothing on `out`.
int Dump(const std::string& path, std::ostream& out, std::ostream& err) {
    std::vector<StcEntryBytes> entries;
    std::string problem;
    if (!ReadStcFile(path, entries, problem)) {
        err << "quillon-stc: " << path << ": " << problem << '\n';
        return kExitFailure;
    }
    for (const StcEntryBytes& entry : entries) {
        out << FormatStcLine(entry.id, entry.text);
    }
    return 0;
}

int Check(const std::string& path, std::ostream& out, std::ostream& err) {
    std::vector<StcEntryBytes> entries;
    std::string problem;
    if (!ReadStcFile(path, entries, problem)) {
        err << "quillon-stc: " << path << ": " << problem << '\n';
        return kExitFailure;
    }
    out << path << ": " << entries.size() << " texts, index and entries sound\n";
    // One matching id is enough to keep the warning away, and an empty table does get it. The
    // warning leaves the exit code at 0.
    const bool holdsWindowTexts =
        std::any_of(entries.begin(), entries.end(), [](const StcEntryBytes& entry) {
            return std::find(std::begin(kWindowTextIds), std::end(kWindowTextIds), entry.id) !=
                   std::end(kWindowTextIds);
        });
    if (!holdsWindowTexts) {
        err << "quillon-stc: " << path
            << ": warning: none of the texts the windows show (ids 1 to 47 and 100 "
               "to 120); the program would show empty labels\n";
    }
    return 0;
}

}  // namespace

int RunStcTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "quillon-stc: string table files of the Quillon RS-485 configuration tool.\n\n"
        "A source file is UTF-8 text, one entry a line: a decimal id (0 to 65535), one TAB, and\n"
        "the text, with the escapes \\n, \\t and \\\\. Empty lines and lines starting with # are\n"
        "ignored.",
        "quillon-stc"};
    // Exactly one subcommand must be given. The last return relies on this: when neither compile
    // nor dump was parsed, it can only be check.
    app.require_subcommand(1);
    std::string source;
    std::string output;
    std::string file;
    CLI::App* compile = app.add_subcommand("compile", "Compile SOURCE into the table file OUTPUT");
    compile->add_option("SOURCE", source, "source text file")->required();
    compile->add_option("OUTPUT", output, "string table file to write")->required();
    CLI::App* dump = app.add_subcommand("dump", "Print the entries of FILE in source form");
    // Shares `file` with check below; the two cannot clash because only one subcommand is accepted
    // per run.
    dump->add_option("FILE", file, "string table file")->required();
    CLI::App* check = app.add_subcommand(
        "check", "Exit 0 when FILE opens as the program opens it and every entry lies inside it");
    check->add_option("FILE", file, "string table file")->required();

    app.set_version_flag("--version", std::string("quillon-stc ") + QUILLON_VERSION);
    // CLI11 reports --version and --help by throwing, and both exception types derive from
    // ParseError. Their handlers must stay ahead of the general one, or asking for help would end
    // as a usage error with exit 64.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << '\n';
        return 0;
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        err << "quillon-stc: " << error.what() << '\n'
            << "usage: quillon-stc compile SOURCE OUTPUT | dump FILE | check FILE (--help for "
               "more)\n";
        return kExitUsage;
    }
    if (compile->parsed()) {
        return Compile(source, output, out, err);
    }
    if (dump->parsed()) {
        return Dump(file, out, err);
    }
    return Check(file, out, err);
}
