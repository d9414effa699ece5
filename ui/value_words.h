#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "base/replace_file.h"
#include "base/user_folder.h"
#include "base/xc_string.h"
#include "device/device_failure.h"
#include "device/device_snapshot.h"
#include "device/known_servers.h"
#include "device/port_open_error.h"
#include "device/port_pin.h"
#include "device/tls_session.h"
#include "fleet/profile.h"
#include "fleet/profile_format.h"
#include "fleet/write_plan.h"

// The windows' words for the values a write changes, in the language of the string table.

// The text with spaces that do not break and hyphens held to what follows: a row of values stays
// on one line however narrow the message box.
XCStringW Unbroken(const XCStringW& text);
// The label the main window gives the value.
XCStringW ValueLabelText(DeviceValue value);
// The value's text: the choice tables' for a code, "Yes"/"No" for the answer in silent time, the
// number for a station or an id.
XCStringW ValueCodeText(const DeviceSnapshot& texts, DeviceValue value, double code);
// One line "label: now -> after" for each row that changes, each after a line break and kept
// whole in a message box.
void AddChangeRows(XCStringW& text, const DeviceSnapshot& texts,
                   const std::vector<ValueChange>& rows);
// For a write's differences (planned before, held after): "label: written X, the device holds Y"
// in words, one line each, kept whole.
void AddWrittenHeldRows(XCStringW& text, const DeviceSnapshot& texts,
                        const std::vector<ValueChange>& differences);
// Why a write was refused.
XCStringW RefusalWords(const DeviceSnapshot& texts, const WriteRefusal& refusal);
// Why a port did not open, as far as the window can help; empty when it has nothing to add.
XCStringW PortFailureWords(PortOpenError error);
// What the window says of a failed device action: "The port could not be opened." or "The
// device does not answer.", then on a line of its own what the failure's facts add.
XCStringW DeviceFailureWords(const DeviceFailure& failure);
// The second part of DeviceFailureWords alone; empty when the facts add nothing.
XCStringW DeviceFailureDetail(const DeviceFailure& failure);
// Why a folder is not trusted: the folder on a line of its own, then why and what to do.
XCStringW FolderTrustWords(const FolderTrust& trust);

// The question before a server's certificate is trusted: what it is, with its fingerprint; for
// a server pinned before to another certificate, a warning as ssh gives, with the old fingerprint
// and its date beside the new certificate.
XCStringW TrustQuestionWords(const std::string& url, const CertificateFacts& certificate,
                             const std::optional<KnownServer>& pinned = std::nullopt);
// Why an accepted certificate could not be trusted: what is wrong with the trust file, else the
// system's `problem`.
XCStringW TrustNotAddedWords(const std::string& problem, CheckedFileFault fault,
                             const std::filesystem::path& trustFile);

// What pinning COMn to its adapter came to, for a message.
XCStringW PinWords(int portNumber, const PinResult& pin);
// Why a file could not be written: the file on a line of its own, then why.
XCStringW ReplaceFailureWords(const std::string& path, ReplaceResult result, int errnoValue);
// What is wrong with a configuration file or with the configuration a device holds, naming a
// value as the main window labels it.
XCStringW ProfileProblemWords(const ProfileProblem& problem);
