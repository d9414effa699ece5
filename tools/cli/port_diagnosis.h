#pragma once

#include <optional>
#include <string>

#include "device/device_failure.h"
#include "tools/cli/cli_context.h"

// Why the target's port did not open, and what to do about it; told from the failure and the
// port's facts (looked at here when the failure does not carry them), never by trying again.
std::string DescribeOpenFailure(const CliTarget& target, const OpenFailure& failure,
                                const std::optional<PortFacts>& facts = std::nullopt);

// A server's certificate as a technician compares it with what the site's administrator says:
// one indented row each for subject, issuer, validity and SHA-256 fingerprint, each after a line
// break; empty without one.
std::string CertificateText(const std::optional<CertificateFacts>& certificate);

// What to check when the device gives no valid answer, from the action's last exchange.
std::string DescribeNoAnswer(const CliTarget& target, const DeviceFailure& failure);

// Either of the above, as the failure's result says.
std::string DescribeFailure(const CliTarget& target, const DeviceFailure& failure);
