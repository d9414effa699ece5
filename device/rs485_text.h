#pragma once

#include <string>

#include "device/rs485_mode.h"

// The RS-485 mode in English, for the command-line tool, the exchange log and reports.

// "on, RTS high while sending, delays 0 ms before and 0 ms after, no receiving while sending",
// or "off".
std::string Rs485StateText(const Rs485State& state);

// What the driver did with one setting asked for: "the driver keeps RTS on send: off (asked on)".
std::string Rs485RewriteText(const Rs485Rewrite& rewrite);

// Why the mode asked for is not the port's: the driver's refusal with the system's words, every
// setting it rewrote, or that the port has no RS-485 mode; empty when it is.
std::string Rs485FailureText(const Rs485Outcome& outcome);
