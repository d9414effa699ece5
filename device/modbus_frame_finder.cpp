#include "device/modbus_frame_finder.h"

#include <algorithm>
#include <optional>

#include "base/crc16.h"
#include "device/modbus_functions.h"

namespace {

// Station, function, exception code and CRC.
constexpr int kExceptionLength = 5;

// The first frame that ends the search unless an answer follows it.
struct Verdict {
    ModbusFrameFinder::Outcome outcome;
    int at;
    int length;
    bool echoBefore;
};

}  // namespace

void ModbusFrameFinder::Expect(const std::uint8_t* frame, int requestLength) {
    request.assign(frame, frame + std::max(requestLength, 0));
    station = requestLength > 0 ? frame[0] : 0;
    function = requestLength > 1 ? frame[1] : 0;
    if (function == kReadHoldingRegisters && requestLength >= 6) {
        const int count = frame[4] << 8 | frame[5];
        byteCount = static_cast<std::uint8_t>(2 * count);
        // Station, function, byte count, data, CRC.
        normalLength = 5 + 2 * count;
    } else {
        std::copy_n(frame + 2, requestLength >= 6 ? 4 : 0, startAndCount);
        // Station, function, start, count, CRC.
        normalLength = 8;
    }
}

ModbusFrameFinder::Fit ModbusFrameFinder::FitOf(const std::uint8_t* frame, int have,
                                                int* frameLength) const {
    *frameLength = 0;
    if (have < 2) {
        return Fit::Partial;
    }
    if (frame[1] == (function | kExceptionFlag)) {
        *frameLength = kExceptionLength;
        return have >= kExceptionLength ? Fit::Complete : Fit::Partial;
    }
    if (frame[1] != function) {
        return Fit::No;
    }
    *frameLength = normalLength;
    if (function == kReadHoldingRegisters) {
        if (have > 2 && frame[2] != byteCount) {
            return Fit::No;
        }
    } else {
        for (int i = 0; i < 4 && 2 + i < have; ++i) {
            if (frame[2 + i] != startAndCount[i]) {
                return Fit::No;
            }
        }
    }
    return have >= normalLength ? Fit::Complete : Fit::Partial;
}

bool ModbusFrameFinder::CrcHolds(const std::uint8_t* frame, int length) {
    const std::uint16_t crc = ModbusCrc16(frame, static_cast<std::size_t>(length - 2));
    return frame[length - 2] == static_cast<std::uint8_t>(crc >> 8) &&
           frame[length - 1] == static_cast<std::uint8_t>(crc);
}

ModbusFrameFinder::Search ModbusFrameFinder::Find(const std::uint8_t* line, int length, bool timeUp,
                                                  bool echoHeard) const {
    Search search;
    search.noise.echo = echoHeard;
    const int requestLength = static_cast<int>(request.size());
    std::optional<Verdict> verdict;
    // Echo bytes before `at` are not noise.
    int echoBytes = 0;
    std::optional<int> missing;
    std::optional<int> keepFrom;
    const auto keep = [&](int at) {
        if (!keepFrom) {
            keepFrom = at;
            search.echoBeforeKeep = echoBytes;
        }
    };
    // The first frame that may still complete sets how many bytes to read next.
    const auto mayComplete = [&](int at, int need) {
        keep(at);
        if (!missing) {
            missing = need;
        }
    };
    int at = 0;
    while (at < length) {
        const std::uint8_t* frame = line + at;
        const int have = length - at;
        // A write's answer repeats the first six bytes of its request, so the start of its echo
        // may pass every check an answer passes: the request's own bytes are never its answer.
        // It is heard back once at most: after its whole echo, the same bytes are the answer.
        const bool startsRequest =
            !search.noise.echo && requestLength > 0 && frame[0] == request[0] &&
            std::equal(frame, frame + std::min(have, requestLength), request.begin());
        if (startsRequest && have >= requestLength) {
            // The request heard back whole: nothing in it is an answer.
            search.noise.echo = true;
            echoBytes += requestLength;
            at += requestLength;
            continue;
        }
        if (startsRequest && !timeUp) {
            mayComplete(at, requestLength - have);
        }
        int frameLength = 0;
        const Fit fit = FitOf(frame, have, &frameLength);
        const bool ours = frame[0] == station;
        if (fit == Fit::Partial && ours && !timeUp) {
            mayComplete(at, (frameLength > 0 ? frameLength : kExceptionLength) - have);
        } else if (fit == Fit::Complete && !startsRequest) {
            const bool crcHolds = CrcHolds(frame, frameLength);
            const bool exception =
                frameLength == kExceptionLength && frame[1] == (function | kExceptionFlag);
            if (ours && crcHolds) {
                search.outcome = exception ? Outcome::Exception : Outcome::Answer;
                search.at = at;
                search.length = frameLength;
                search.noise.strayBefore = at - echoBytes;
                search.noise.strayAfter = length - at - frameLength;
                return search;
            }
            // Another station's normal answer repeats the request's fields, which no noise
            // does by chance more often than it passes a CRC; an exception repeats only the
            // function, so it must pass its CRC as well.
            if (!verdict && (ours || crcHolds || !exception)) {
                verdict = Verdict{ours ? Outcome::Damaged : Outcome::OtherStation, at, frameLength,
                                  search.noise.echo};
                search.noise.strayBefore = at - echoBytes;
                keep(at);
            }
        }
        ++at;
    }
    keep(length);
    search.keepFrom = *keepFrom;
    if (missing) {
        search.missing = *missing;
        search.noise.strayBefore = length - echoBytes;
        return search;
    }
    if (verdict) {
        search.outcome = verdict->outcome;
        search.at = verdict->at;
        search.length = verdict->length;
        search.noise.strayAfter = length - verdict->at - verdict->length;
        search.noise.echo = verdict->echoBefore;
        return search;
    }
    search.outcome = timeUp ? Outcome::Nothing : Outcome::Waiting;
    search.missing = timeUp ? 0 : normalLength;
    search.noise.strayBefore = length - echoBytes;
    return search;
}
