#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/device_values.h"
#include "tools/cli/cli_context.h"

// What a command takes, declared without naming the parser behind it. A number is checked
// against its range here, once, and an empty value is refused, so that one input gets one answer
// from every command.
class CommandOptions {
  public:
    virtual ~CommandOptions() = default;

    // A positional argument that must be given, or one or more of them.
    virtual void Argument(const char* name, std::string& value, const std::string& help) = 0;
    virtual void Arguments(const char* name, std::vector<std::string>& values,
                           const std::string& help) = 0;
    // Positional arguments that may be left out, all of them.
    virtual void OptionalArguments(const char* name, std::vector<std::string>& values,
                                   const std::string& help) = 0;
    // An option with a text (`value` keeps its default when the option is not given), or one
    // that may be repeated and must be given at least once.
    virtual void Text(const char* names, std::string& value, const std::string& help) = 0;
    virtual void Text(const char* names, std::optional<std::string>& value,
                      const std::string& help) = 0;
    virtual void RequiredTexts(const char* names, std::vector<std::string>& values,
                               const std::string& help) = 0;
    // One of `words`.
    virtual void Choice(const char* names, std::string& value,
                        const std::vector<std::string>& words, const std::string& help) = 0;
    // A whole number from `lowest` to `highest`.
    virtual void Number(const char* names, int& value, int lowest, int highest,
                        const std::string& help) = 0;
    virtual void Number(const char* names, std::optional<int>& value, int lowest, int highest,
                        const std::string& help) = 0;
    virtual void Number(const char* names, std::optional<double>& value, double lowest,
                        double highest, const std::string& help) = 0;
    virtual void Flag(const char* names, bool& value, const std::string& help) = 0;
    // An option that may stand alone (`value` becomes `bare`) or carry one of `words` after '='
    // ("--rs485", "--rs485=rts-low"); `value` stays empty when it is not given.
    virtual void FlagOrChoice(const char* name, std::string& value, const std::string& bare,
                              const std::vector<std::string>& words, const std::string& help) = 0;

    // The option that writes a device value, with the value's own name and range
    // (kDeviceValues): "--new-station", 1 to 255, its help ending in the range.
    void Value(DeviceValue value, std::optional<int>& given, const std::string& help) {
        const DeviceValueFacts& facts = FactsOf(value);
        Number(facts.option, given, static_cast<int>(facts.lowest), static_cast<int>(facts.highest),
               help + ", " + RangeText(facts));
    }
    void Value(DeviceValue value, std::optional<double>& given, const std::string& help) {
        const DeviceValueFacts& facts = FactsOf(value);
        Number(facts.option, given, facts.lowest, facts.highest, help + ", " + RangeText(facts));
    }

  private:
    static std::string RangeText(const DeviceValueFacts& facts) {
        return std::to_string(static_cast<long long>(facts.lowest)) + " to " +
               std::to_string(static_cast<long long>(facts.highest));
    }
};

// One command of quillon-cli: its name, what it does, its exit codes (for its --help), what it
// takes, and its run once the line is parsed.
class Command {
  public:
    virtual ~Command() = default;
    virtual const char* Name() const = 0;
    virtual const char* Summary() const = 0;
    virtual const char* ExitCodes() const = 0;
    virtual void Declare(CommandOptions& options) = 0;
    virtual int Run(CliIo& io) = 0;
};

// Every command, in the order --help lists them.
std::vector<std::unique_ptr<Command>> AllCommands();

// Each command; AllCommands lists them.
std::unique_ptr<Command> ReadCommand();
std::unique_ptr<Command> WriteRs485Command();
std::unique_ptr<Command> WriteLoRaCommand();
std::unique_ptr<Command> ScanCommand();
std::unique_ptr<Command> PortsCommand();
std::unique_ptr<Command> ExportCommand();
std::unique_ptr<Command> ApplyCommand();
std::unique_ptr<Command> ProvisionCommand();
std::unique_ptr<Command> CheckCommand();
std::unique_ptr<Command> ReportCommand();
std::unique_ptr<Command> HistoryCommand();
std::unique_ptr<Command> RestoreCommand();
std::unique_ptr<Command> TrustCommand();
