/*
 * Turns a command line into one run of a command and an exit code. RunCli puts escaping buffers in
 * front of the caller's output streams and passes a new CliIo to RunCommandLine, which has the
 * commands declare their options on CLI11 subcommands through ParserOptions. An unknown command
 * name and empty arguments are refused before the parse; what CLI11 itself rejects comes back as
 * an exception and is printed as a usage error. The parse writes straight into variables held by
 * the commands, so declaring, parsing and running must follow in that order on the same objects.
 */
#include "tools/cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/user_folder.h"
#include "device/port_map.h"
#include "tools/cli/command.h"
#include "tools/cli/device_report.h"
#include "tools/cli/exchange_watch.h"
#include "tools/cli/exit_codes.h"
#include "tools/cli/terminal_text.h"

namespace {

const char* kDescription =
    "quillon-cli: reads, configures and finds Quillon RS-485 to LoRa bridges.\n\n"
    "PORT is COMn, a number n, a device path such as /dev/ttyUSB0, or a serial device\n"
    "server's port: tcp://HOST:PORT (raw) or rfc2217://HOST:PORT, or a Modbus TCP gateway:\n"
    "modbus-tcp://HOST[:PORT]; through TLS: tcp+tls://, rfc2217+tls://, mbaps://HOST[:PORT].\n"
    "Line settings, as\n"
    "--line N or as --baud/--parity/--stop-bits (-b 19200 -P even -s 1):\n"
    "  0 9600,8,N,1  1 19200,8,N,1  2 38400,8,N,1  3 57600,8,N,1  4 115200,8,N,1\n"
    "  5 9600,8,E,1  6 19200,8,E,1  7 9600,8,N,2   8 19200,8,N,2\n"
    "--trace on any command prints every exchange, decoded, on standard error; --quiet\n"
    "prints results and errors only. Questions go to standard error.\n";

// A whole number from `lowest` to `highest`, decimal and nothing else, checked before CLI11
// converts it, so that every option says it the same way: "--new-station: must be a whole number
// from 1 to 255".
CLI::Validator Within(double lowest, double highest) {
    const std::string range = WholeNumber(lowest) + " to " + WholeNumber(highest);
    return CLI::Validator(
        [=](const std::string& text) -> std::string {
            unsigned long long number = 0;
            // An unsigned from_chars takes no space, plus or minus sign, and reports overflow as
            // an error. It stops at the first character that is no digit, so "12x" ends at the x,
            // short of the end of the text, and is refused below.
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), number);
            if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
                static_cast<double>(number) < lowest || static_cast<double>(number) > highest) {
                return "must be a whole number from " + range;
            }
            return "";
        },
        range);
}

// One of `words`, in any case (mbpoll takes -P EVEN), said the way the tool says it: "--mode:
// must be slave or master".
CLI::Validator OneOf(const std::vector<std::string>& words) {
    std::string choices;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The last word is joined with " or ", the ones before it with commas: three words a, b, c
        // give "a, b or c", and a single word stands alone.
        choices += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    }
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            // The argument is changed in place, and only the argument is lowered, so `words` must
            // be given in lower case or they never match.
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return std::find(words.begin(), words.end(), text) != words.end()
                       ? ""
                       : "must be " + choices;
        },
        choices);
}

// CLI11's own words for a line it cannot parse, in the tool's: what is missing or too much, for
// which command.
std::string UsageWords(const CLI::ParseError& error, const std::string& command) {
    const std::string said = error.what();
    const std::string name = said.substr(0, said.find(':'));
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        // CLI11 says "NAME is required", and the text before that becomes "read needs NAME".
        // Without a command the thing missing is the command itself.
        const std::size_t required = said.find(" is required");
        if (command.empty() || required == std::string::npos) {
            return "give a command";
        }
        return command + " needs " + said.substr(0, required);
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::string extra = Shown(said.substr(said.find(": ") + 2));
        return command.empty() ? "no command takes '" + extra + "' before it; give a command first"
                               : command + " does not take '" + extra + "'";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        return Shown(name) +
               (said.find("missing") != std::string::npos ? " needs a value" : " takes one value");
    }
    return Shown(said);
}

// The commands' options, bound to CLI11.
class ParserOptions : public CommandOptions {
  public:
    explicit ParserOptions(CLI::App& command) : command(command) {}

    void Argument(const char* name, std::string& value, const std::string& help) override {
        // CLI11 makes a positional of a name without dashes. When it is missing, required() raises
        // the RequiredError that UsageWords rewords.
        command.add_option(name, value, help)->required();
    }
    void Arguments(const char* name, std::vector<std::string>& values,
                   const std::string& help) override {
        command.add_option(name, values, help)->required();
    }
    void OptionalArguments(const char* name, std::vector<std::string>& values,
                           const std::string& help) override {
        command.add_option(name, values, help);
    }
    void Text(const char* names, std::string& value, const std::string& help) override {
        command.add_option(names, value, help);
    }
    void Text(const char* names, std::optional<std::string>& value,
              const std::string& help) override {
        command.add_option(names, value, help);
    }
    void RequiredTexts(const char* names, std::vector<std::string>& values,
                       const std::string& help) override {
        command.add_option(names, values, help)->required();
    }
    void Choice(const char* names, std::string& value, const std::vector<std::string>& words,
                const std::string& help) override {
        // A transform, not a check: it may change the value (to lower case).
        command.add_option(names, value, help)->transform(OneOf(words));
    }
    void Number(const char* names, int& value, int lowest, int highest,
                const std::string& help) override {
        command.add_option(names, value, help)->check(Within(lowest, highest));
    }
    void Number(const char* names, std::optional<int>& value, int lowest, int highest,
                const std::string& help) override {
        command.add_option(names, value, help)->check(Within(lowest, highest));
    }
    void Number(const char* names, std::optional<double>& value, double lowest, double highest,
                const std::string& help) override {
        // Held as a double for values past an int (a gateway id), but whole all the same.
        command.add_option(names, value, help)->check(Within(lowest, highest))->type_name("INT");
    }
    void Flag(const char* names, bool& value, const std::string& help) override {
        command.add_flag(names, value, help);
    }
    void FlagOrChoice(const char* name, std::string& value, const std::string& bare,
                      const std::vector<std::string>& words, const std::string& help) override {
        // CLI11 reads "--name{word}" as a flag whose value is `word` when it stands alone; text
        // after '=' replaces it.
        command.add_flag(std::string(name) + "{" + bare + "}", value, help)->check(OneOf(words));
    }

  private:
    // A reference to a subcommand the app owns. CLI11 keeps the bindings, so this adapter may go
    // once Declare has returned, but the bound variables must outlive the parse.
    CLI::App& command;
};

// An empty value names nothing, so it is refused rather than dropped (CLI11 would drop it and
// the command would go on as if the option had not been given): "--new-station ''", "-o=".
bool RefuseEmptyValues(const CLI::App& command, int argc, const char* const* argv, CliIo& io) {
    // Starts past the program and the command name, so the caller must already have matched
    // argv[1] to a command.
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // True for a long option that ends at its first '=': "--name=" is caught, while
        // "--name=a=" has a value and passes.
        const bool joined = argument.size() > 2 && argument.rfind("--", 0) == 0 &&
                            argument.back() == '=' && argument.find('=') == argument.size() - 1;
        if (!argument.empty() && !joined) {
            continue;
        }
        // For a separate empty argument the option, if any, is the word before it. At i = 2 that
        // is the command name, which has no dash, so the argument counts as a stray one.
        const std::string name = joined ? argument.substr(0, argument.size() - 1) : argv[i - 1];
        const CLI::Option* option =
            name.rfind("-", 0) == 0 ? command.get_option_no_throw(name) : nullptr;
        // A flag has type size 0 and takes no following value, so an empty argument after it is
        // reported by position instead.
        if (option != nullptr && (joined || option->get_type_size() > 0)) {
            io.err << "quillon-cli: " << Shown(name) << " needs a value, not an empty one\n";
        } else {
            // Positions count from the command: argv[2] is argument 1.
            io.err << "quillon-cli: an empty argument names nothing (argument " << i - 1 << " of "
                   << Shown(argv[1]) << ")\n";
        }
        return false;
    }
    return true;
}

}  // namespace

namespace {

int RunCommandLine(int argc, const char* const* argv, CliIo& io) {
    CLI::App app{kDescription + ExitCodesHelp(), "quillon-cli"};
    app.require_subcommand(1);
    // Holds the variables the options are bound to, so it must live through both the parse and the
    // run.
    const std::vector<std::unique_ptr<Command>> commands = AllCommands();
    bool trace = false;
    std::string commandNames;  // for a usage message
    for (const std::unique_ptr<Command>& command : commands) {
        CLI::App* parser = app.add_subcommand(command->Name(), command->Summary());
        ParserOptions options(*parser);
        command->Declare(options);
        parser->footer(command->ExitCodes());
        // Added to each subcommand rather than to the app, so that it is accepted after the
        // command name; they share one variable.
        parser->add_flag("--trace", trace, "print every exchange, decoded, on standard error");
        parser->add_flag("-q,--quiet", io.quiet, "print results and errors only");
        commandNames += (commandNames.empty() ? "" : ", ") + std::string(command->Name());
    }
    app.set_version_flag("-V,--version", std::string("quillon-cli ") + QUILLON_VERSION);

    const auto named = std::find_if(commands.begin(), commands.end(), [&](const auto& command) {
        return argc > 1 && command->Name() == std::string(argv[1]);
    });
    // A leading dash is left to the parser, for --help and --version. An empty argv[1] has no dash
    // and is refused here as an unknown command.
    if (argc > 1 && argv[1][0] != '-' && named == commands.end()) {
        io.err << "quillon-cli: no command '" << Shown(argv[1]) << "'; the commands are "
               << commandNames << " (--help for more)\n";
        return kExitUsage;
    }
    // get_subcommand throws for a name it does not know, so the test of `named` has to come first.
    if (named != commands.end() &&
        !RefuseEmptyValues(*app.get_subcommand(argv[1]), argc, argv, io)) {
        return kExitUsage;
    }
    const ExchangeWatch watch;
    try {
        // The handlers run from special to general: the version, help and validation exceptions
        // all derive from ParseError, which would swallow them if it were caught first.
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& version) {
        io.out << version.what() << '\n';
        return 0;
    } catch (const CLI::CallForHelp&) {
        // CLI11 passes help() on to the subcommand that was parsed, so --help after a command
        // prints that command's options and exit codes.
        io.out << app.help();
        return kExitDone;
    } catch (const CLI::ValidationError& error) {
        // A value outside its option's range: the option and the values it takes say it all.
        io.err << "quillon-cli: " << error.what() << '\n';
        return kExitUsage;
    } catch (const CLI::ParseError& error) {
        io.err << "quillon-cli: "
               << UsageWords(error, named != commands.end() ? (*named)->Name() : "") << "\n"
               << "usage: quillon-cli COMMAND ...; the commands are " << commandNames
               << " (--help for more)\n";
        return kExitUsage;
    }
    // Known only after the parse. The trace gets the same lock as the commands' own output, which
    // keeps lines from different threads whole.
    if (trace) {
        TraceExchangesTo(&io.err, io.streamLock);
    }
    // A warning only: the command still runs and its exit code is unaffected.
    if (const std::string problem = FolderTrustProblem(PortOverrideFolder()); !problem.empty()) {
        io.err << "quillon-cli: " << problem << "; its port map entries are not used\n";
    }
    for (const std::unique_ptr<Command>& command : commands) {
        if (app.get_subcommand(command->Name())->parsed()) {
            return command->Run(io);
        }
    }
    return kExitUsage;  // require_subcommand(1) leaves no way here
}

}  // namespace

int RunCli(int argc, const char* const* argv, CliIo& given) {
    TerminalTextBuffer outText(given.out.rdbuf());
    TerminalTextBuffer errText(given.err.rdbuf());
    std::ostream out(&outText);
    std::ostream err(&errText);
    // Filled by position, so the order must follow the fields of CliIo. `quiet` is copied, so
    // --quiet does not change the caller's object, while the lock is shared with it. The last two
    // pointers lead past the escaping to the caller's own streams.
    CliIo io{given.in,
             out,
             err,
             given.interactive,
             given.quiet,
             given.streamLock,
             given.outputDescriptor,
             &given.out,
             &given.err};
    const int code = RunCommandLine(argc, argv, io);
    // Flushed before the test below, so that a write failing only now still counts.
    out.flush();
    err.flush();
    // The wrapping stream keeps its own error state, so a failure is carried over for the caller
    // to see; the exit code stays as the command gave it.
    if (!out) {
        given.out.setstate(std::ios::badbit);
    }
    return code;
}
