/*
 * Turns values, changes, failures and refusals into localized text for the windows. Most functions
 * pick a text of the string table by an enumerator and add the details, such as a path, a value or
 * a certificate's data. Several return an empty text when there is nothing to say, and
 * DeviceFailureWords relies on this to leave out the second paragraph. Rows that must not wrap go
 * through Unbroken, which changes the characters, so its result is for display and not for use as
 * a path or a key.
 */
#include "ui/value_words.h"

#include <cerrno>

#include "device/device_rules.h"
#include "device/no_answer_cause.h"
#include "i18n/string_table.h"
#include "i18n/utf8.h"
#include "ui/text_format.h"

namespace {

constexpr unsigned kTextYes = 45;
constexpr unsigned kTextNo = 46;
constexpr unsigned kTextEntryDamaged = 145;
constexpr unsigned kTextEntryWithoutAddress = 146;
constexpr unsigned kTextNoSilentTime = 147;
constexpr unsigned kTextOutOfRange = 148;
constexpr unsigned kTextWritten = 209;
constexpr unsigned kTextDeviceHolds = 210;

// The line break goes before the row, so a list can be added to a heading and the text never ends
// in an empty line.
void AppendRow(XCStringW& text, const XCStringW& row) {
    text += u"\n";
    text += Unbroken(row);
}

}  // namespace

// Replaces each space by a no-break space and puts a word joiner after each character that would
// allow a break. The result can be longer than the input: "a -> b" has 6 units and becomes 7.
// Working unit by unit is enough, since none of the characters looked for can be half of a
// surrogate pair.
XCStringW Unbroken(const XCStringW& text) {
    XCStringW kept;
    for (int i = 0; i < text.Length(); ++i) {
        const char16_t unit = text.Data()[i];
        kept.Append(unit == u' ' ? u'\u00A0' : unit);
        // A line may break after a hyphen ("Slave -" / "> Master"), a colon (a fingerprint's
        // "9A:" / "7E") or a dash between two dates: a word joiner holds it.
        if (unit == u'-' || unit == u':' || unit == u'\u2013') {
            kept.Append(u'\u2060');
        }
    }
    return kept;
}

XCStringW ValueLabelText(DeviceValue value) {
    return TableText(FactsOf(value).label);
}

// Values of every kind arrive as a double, and the kind decides how the number is read. Indexed
// kinds take their text from the snapshot `texts`, which serves as a source of wording and need
// not be the device the value came from.
XCStringW ValueCodeText(const DeviceSnapshot& texts, DeviceValue value, double code) {
    const int index = CodeIndex(code);
    switch (FactsOf(value).kind) {
        case ValueKind::Line:
            return texts.PortConfigText(index);
        case ValueKind::Mode:
            return ModeValueText(static_cast<int>(code));
        case ValueKind::YesNo:
            // Three cases: a negative code is an absent value and shows "-", 0 is no, anything
            // else is yes. The -1 of a device without the silent time parameter thus shows as "-".
            return code < 0 ? XCStringW(u"-") : TableText(code == 0 ? kTextNo : kTextYes);
        case ValueKind::DataRate:
            return texts.DataRateText(index);
        case ValueKind::Frequency:
            return texts.FrequencyText(index);
        case ValueKind::Power:
            return texts.PowerText(index);
        case ValueKind::Number:
            return WholeNumberText(code);
    }
    // Reached only by a kind that the switch does not list; the bare number is then shown.
    return WholeNumberText(code);
}

void AddChangeRows(XCStringW& text, const DeviceSnapshot& texts,
                   const std::vector<ValueChange>& rows) {
    for (const ValueChange& row : rows) {
        // Only real changes get a row, so a list without any leaves the text as it was.
        if (!row.Changes()) {
            continue;
        }
        XCStringW line = ValueLabelText(row.value);
        line += u": ";
        line += ValueCodeText(texts, row.value, row.before);
        line += u" -> ";
        line += ValueCodeText(texts, row.value, row.after);
        AppendRow(text, line);
    }
}

// In these rows `before` is what was written and `after` what the device holds now. Unlike
// AddChangeRows this filters nothing, so the caller passes only the rows that differ.
void AddWrittenHeldRows(XCStringW& text, const DeviceSnapshot& texts,
                        const std::vector<ValueChange>& differences) {
    for (const ValueChange& row : differences) {
        XCStringW line = ValueLabelText(row.value);
        line += u": ";
        line += TableText(kTextWritten);
        line += u" ";
        line += ValueCodeText(texts, row.value, row.before);
        line += u", ";
        line += TableText(kTextDeviceHolds);
        line += u" ";
        line += ValueCodeText(texts, row.value, row.after);
        AppendRow(text, line);
    }
}

XCStringW RefusalWords(const DeviceSnapshot& texts, const WriteRefusal& refusal) {
    switch (refusal.reason) {
        case WriteRefusal::Reason::EntryUnreadable:
            return TableText(kTextEntryDamaged);
        case WriteRefusal::Reason::EntryWithoutAddress:
            return TableText(kTextEntryWithoutAddress);
        case WriteRefusal::Reason::NoSilentTime: {
            XCStringW text = TableText(kTextNoSilentTime);
            text += u" ";
            text += WidenLatin1(SilentTimeFirmwareText());
            text += u".";
            return text;
        }
        // Every other reason is worded as a value out of range and uses the refusal's `value` and
        // `given`. A new reason that does not fill these two needs a case of its own.
        default: {
            XCStringW text = TableText(kTextOutOfRange);
            text += u"\n";
            text += ValueLabelText(refusal.value);
            text += u": ";
            text += ValueCodeText(texts, refusal.value, refusal.given);
            return text;
        }
    }
}

// Errors that share a wording share a text: an unknown host, a refused connection and a timeout
// all give 154. An error not listed gives an empty text, which leaves the caller with its general
// message.
XCStringW PortFailureWords(PortOpenError error) {
    switch (error) {
        case PortOpenError::NoSuchPort:
            return TableText(150);
        case PortOpenError::PermissionDenied:
            return TableText(151);
        case PortOpenError::InUse:
            return TableText(152);
        case PortOpenError::NotASerialPort:
            return TableText(153);
        case PortOpenError::InvalidLineSettings:
            return TableText(310);
        case PortOpenError::UnknownHost:
        case PortOpenError::ConnectionRefused:
        case PortOpenError::ConnectTimedOut:
            return TableText(154);
        case PortOpenError::NoComPortAnswer:
        case PortOpenError::NoComPortControl:
        case PortOpenError::TelnetOnRawPort:
            return TableText(155);
        case PortOpenError::ServerBusy:
        case PortOpenError::ClosedByServer:
            return TableText(156);
        case PortOpenError::TlsUntrusted:
            return TableText(239);
        case PortOpenError::TlsOtherName:
            return TableText(240);
        case PortOpenError::TlsExpired:
        case PortOpenError::TlsNotYetValid:
            return TableText(241);
        case PortOpenError::TlsCertificateWanted:
        case PortOpenError::TlsCertificateRefused:
            return TableText(242);
        case PortOpenError::TlsNotTls:
            return TableText(243);
        case PortOpenError::PlainOnTlsPort:
            return TableText(251);
        case PortOpenError::TlsUnsafeKey:
            return TableText(244);
        case PortOpenError::TlsServerChanged:
            return TableText(261);
        case PortOpenError::TlsWeakKey:
            return TableText(262);
        case PortOpenError::TlsOldProtocol:
            return TableText(263);
        case PortOpenError::TlsClientFileUnusable:
            return TableText(264);
        case PortOpenError::TlsFailed:
            return TableText(245);
        case PortOpenError::NoRs485Mode:
            return TableText(380);
        case PortOpenError::Rs485NotSet:
            return TableText(381);
        case PortOpenError::PortEntryUnusable:
            return TableText(382);
        default:
            return {};
    }
}

XCStringW DeviceFailureDetail(const DeviceFailure& failure) {
    // This comes first because without an open port there was no exchange to diagnose.
    if (failure.result == PortNotOpened) {
        return PortFailureWords(failure.open.error);
    }
    const NoAnswerDiagnosis diagnosis = DiagnoseNoAnswer(failure);
    switch (diagnosis.cause) {
        case NoAnswerCause::GatewayNoPath:
            return TableText(173);
        case NoAnswerCause::GatewayNoAnswer:
            return TableText(174);
        case NoAnswerCause::Refused:
            return TableText(178);
        case NoAnswerCause::OtherStation:
            return TableText(175);
        case NoAnswerCause::Damaged:
            return TableText(176);
        case NoAnswerCause::ConnectionClosed:
            return TableText(177);
        case NoAnswerCause::ProgramOnLine: {
            XCStringW text = TableText(300);
            // The program is read without a test, so a diagnosis with this cause must carry one.
            text += FromUtf8(" (" + diagnosis.program->program + ")");
            return text;
        }
        case NoAnswerCause::EchoOnly:
            return TableText(229);
        case NoAnswerCause::NoiseOnly:
            return TableText(230);
        // Here the general "no answer" text already says everything, so no detail is added.
        case NoAnswerCause::Silence:
        case NoAnswerCause::CutShort:
            break;
    }
    return {};
}

// The question has two forms. For a server not yet known it shows the certificate alone; with
// `pinned` it first shows the date and fingerprint kept earlier, then the new certificate, so that
// the two can be compared. The opening and the closing text are both chosen by `pinned` and have
// to match.
XCStringW TrustQuestionWords(const std::string& url, const CertificateFacts& certificate,
                             const std::optional<KnownServer>& pinned) {
    // The fingerprint in two rows of 16 bytes, each whole, as a person compares it.
    const auto fingerprint = [](XCStringW& text, const std::string& sha) {
        // With 32 bytes written as pairs joined by colons the text has 95 characters, and half of
        // that is 47: exactly 16 pairs with their 15 colons.
        const std::size_t half = sha.size() / 2;
        text += u"\nSHA-256:\n";
        text += Unbroken(FromUtf8(sha.substr(0, half)));
        text += u"\n";
        // Skips the colon in the middle, position 47 in a full fingerprint, and goes on at 48. The
        // limit is for an empty text: substr throws when its start lies beyond the end, and half +
        // 1 would be 1 there.
        text += Unbroken(FromUtf8(sha.substr(std::min(sha.size(), half + 1))));
    };
    XCStringW text = TableText(pinned ? 265 : 246);
    text += u"\n\n";
    text += FromUtf8(url);
    const auto row = [&text](unsigned label, const std::string& value) {
        text += u"\n";
        text += TableText(label);
        text += u": ";
        text += FromUtf8(value);
    };
    if (pinned) {
        text += u"\n\n";
        text += TableText(266);
        text += u" ";
        text += Unbroken(FromUtf8(pinned->pinned));
        text += u":";
        fingerprint(text, pinned->sha256);
        text += u"\n\n";
        text += TableText(268);
        text += u":";
    }
    row(247, certificate.subject);
    row(248, certificate.issuer);
    text += u"\n";
    text += TableText(249);
    text += u": ";
    text += Unbroken(FromUtf8(certificate.notBefore + " \u2013 " + certificate.notAfter));
    // A certificate without names gets no row, rather than a label with nothing after it.
    if (!certificate.names.empty()) {
        std::string names;
        for (const std::string& name : certificate.names) {
            names += (names.empty() ? "" : ", ") + name;
        }
        row(271, names);
    }
    fingerprint(text, certificate.sha256);
    text += u"\n\n";
    text += TableText(pinned ? 269 : 250);
    return text;
}

XCStringW TrustNotAddedWords(const std::string& problem, CheckedFileFault fault,
                             const std::filesystem::path& trustFile) {
    // CheckedFileFault::None means that the trust file itself was not the trouble, so `problem`
    // gives the reason. With any other fault the file's path and the fault are shown, and
    // `problem` is not used.
    XCStringW text = TableText(fault == CheckedFileFault::None ? 270 : 252);
    text += u"\n";
    if (fault == CheckedFileFault::None) {
        text += FromUtf8(problem);
        return text;
    }
    text += FromUtf8(trustFile.string());
    text += u"\n";
    switch (fault) {
        case CheckedFileFault::NotAFile:
            text += TableText(253);
            break;
        case CheckedFileFault::TooLarge:
            text += TableText(254);
            break;
        case CheckedFileFault::Unreadable:
            text += TableText(255);
            break;
        // Covers the remaining faults; None cannot get here, as it has returned above.
        default:
            text += TableText(260);
            break;
    }
    return text;
}

// Words the outcome of giving an adapter a fixed port number. The row with the port's name and its
// stable name is used only for the two outcomes in which the pin exists; the others name the entry
// or the detail that stood in the way.
XCStringW PinWords(int portNumber, const PinResult& pin) {
    const auto joined = [](unsigned id, const char16_t* between, const XCStringW& rest) {
        XCStringW text = TableText(id);
        text += between;
        text += rest;
        return text;
    };
    XCStringW link = WidenLatin1(ComPortName(portNumber));
    link += u" \u2192 ";
    link += FromUtf8(pin.stableName.string());
    // A path split at its hyphens reads as two.
    link = Unbroken(link);
    switch (pin.outcome) {
        case PinOutcome::Pinned:
            return joined(233, u"\n\n", link);
        case PinOutcome::AlreadyPinned:
            return joined(234, u"\n\n", link);
        case PinOutcome::NoSuchPort:
        case PinOutcome::NotAnAdapter:
            return TableText(235);
        case PinOutcome::NoDevice:
            return TableText(236);
        case PinOutcome::OtherEntry:
            return joined(237, u" ", WidenLatin1(pin.detail));
        case PinOutcome::NotALink:
            // Shows the full path of the entry, so the user can find what occupies the port's
            // name. NotWritten shares the text but follows it with the detail of the failure.
            return joined(238, u"\n\n",
                          FromUtf8((PortOverrideFolder() / ComPortName(portNumber)).string()));
        case PinOutcome::NotWritten:
            return joined(238, u"\n\n", FromUtf8(pin.detail));
    }
    return {};
}

XCStringW DeviceFailureWords(const DeviceFailure& failure) {
    constexpr unsigned kTextPortNotOpened = 3;
    constexpr unsigned kTextNoAnswer = 4;
    XCStringW text =
        TableText(failure.result == PortNotOpened ? kTextPortNotOpened : kTextNoAnswer);
    // Headline and detail both test for PortNotOpened, so they describe the same kind of failure.
    // The blank line is added only together with a detail.
    if (const XCStringW detail = DeviceFailureDetail(failure); !detail.IsEmpty()) {
        text += u"\n\n";
        text += detail;
    }
    return text;
}

XCStringW FolderTrustWords(const FolderTrust& trust) {
    XCStringW text = FromUtf8(trust.folder.string());
    text += u"\n";
    switch (trust.problem) {
        case FolderTrust::Problem::None:
            // Drops the path already put into `text`: an empty result tells the caller that there
            // is no problem.
            return {};
        case FolderTrust::Problem::CannotLook:
            text += TableText(182);
            break;
        case FolderTrust::Problem::NotAFolder:
            text += TableText(181);
            break;
        case FolderTrust::Problem::OtherOwner:
            text += TableText(179);
            break;
        case FolderTrust::Problem::OthersMayWrite:
            text += TableText(180);
            break;
    }
    return text;
}

// `errnoValue` is passed in by value because later library calls, even those made while building
// this text, may overwrite errno. It counts only in the default case, where it separates a full
// disk or quota (185) from missing rights or a read-only file system (186) and everything else
// (187).
XCStringW ReplaceFailureWords(const std::string& path, ReplaceResult result, int errnoValue) {
    XCStringW text = FromUtf8(path);
    text += u"\n";
    switch (result) {
        case ReplaceResult::NotRegular:
            text += TableText(183);
            break;
        case ReplaceResult::UnsafeLink:
            text += TableText(184);
            break;
        default:
            text += TableText(errnoValue == ENOSPC || errnoValue == EDQUOT ? 185
                              : errnoValue == EACCES || errnoValue == EPERM || errnoValue == EROFS
                                  ? 186
                                  : 187);
            break;
    }
    return text;
}

XCStringW ProfileProblemWords(const ProfileProblem& problem) {
    using Kind = ProfileProblem::Kind;
    switch (problem.kind) {
        case Kind::None:
            return {};
        case Kind::FileNotRead:
            // A file that could not be read has a second level of reasons in `fileRead`, which is
            // looked at only for this kind.
            switch (problem.fileRead) {
                case FileReadResult::Missing:
                    return TableText(188);
                case FileReadResult::TooLarge:
                    return TableText(189);
                case FileReadResult::NotRegular:
                    return TableText(190);
                default:
                    return TableText(191);
            }
        case Kind::NotAProfile:
            return TableText(192);
        case Kind::UnknownVersion:
            return TableText(193);
        case Kind::BadField:
            return TableText(194);
        case Kind::OutOfRange: {
            XCStringW text = TableText(195);
            // The value is optional: when it is known its label is added below, otherwise the
            // general text stands alone.
            if (problem.value) {
                text += u"\n";
                text += ValueLabelText(*problem.value);
            }
            return text;
        }
    }
    return {};
}
