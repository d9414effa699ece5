/*
 * Builds a new object of each command by calling its factory function; the caller owns them and
 * gets them in this list's order.
 */
#include "tools/cli/command.h"

std::vector<std::unique_ptr<Command>> AllCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    for (auto* make : {ReadCommand, WriteRs485Command, WriteLoRaCommand, ScanCommand, PortsCommand,
                       ExportCommand, ApplyCommand, ProvisionCommand, CheckCommand, ReportCommand,
                       HistoryCommand, RestoreCommand, TrustCommand}) {
        commands.push_back(make());
    }
    return commands;
}
