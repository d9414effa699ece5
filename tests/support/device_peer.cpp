/*
 * Plays a Modbus device on a pseudo-terminal. Serve runs on its own thread, gathers bytes into
 * request frames and hands each to Answer, which records it and then lets the simulated slave
 * handle it or applies a misbehaviour the test switched on. The test and the server thread share
 * registers, switches and the request log under one mutex, so a switch can be set while the peer
 * runs.
 */
#include "tests/support/device_peer.h"

#include <chrono>

#include "device/register_map.h"

DevicePeer::DevicePeer(int station) : slave(RegisterBlock{}, station) {
    server = std::thread([this] { Serve(); });
}

// Serve looks at the flag between reads of at most 10 ms; the join keeps the members alive until
// the thread has left them.
DevicePeer::~DevicePeer() {
    stopping = true;
    server.join();
}

void DevicePeer::Set(int reg, std::uint16_t value) {
    const std::lock_guard lock(mutex);
    slave.Registers()[static_cast<std::size_t>(reg)] = value;
}

// High word first: 0x00012345 stores 0x0001 at reg and 0x2345 at reg + 1. Set takes the lock for
// each half, so it must not be held here.
void DevicePeer::Set32(int reg, std::uint32_t value) {
    Set(reg, static_cast<std::uint16_t>(value >> 16));
    Set(reg + 1, static_cast<std::uint16_t>(value));
}

std::uint16_t DevicePeer::Get(int reg) {
    const std::lock_guard lock(mutex);
    return slave.Registers()[static_cast<std::size_t>(reg)];
}

std::uint32_t DevicePeer::Get32(int reg) {
    return static_cast<std::uint32_t>(Get(reg)) << 16 | Get(reg + 1);
}

std::vector<std::vector<std::uint8_t>> DevicePeer::Requests() {
    const std::lock_guard lock(mutex);
    return requests;
}

void DevicePeer::RejectWritesTo(int reg, std::uint8_t exceptionCode) {
    const std::lock_guard lock(mutex);
    rejectedRegister = reg;
    rejectionCode = exceptionCode;
}

void DevicePeer::KeepThroughWrites(int reg) {
    const std::lock_guard lock(mutex);
    keptRegister = reg;
}

void DevicePeer::FallSilentAfterWrites(int count) {
    const std::lock_guard lock(mutex);
    writesBeforeSilence = count;
}

void DevicePeer::AnswerAsStation(std::uint8_t station) {
    const std::lock_guard lock(mutex);
    answerStation = station;
}

void DevicePeer::AnswerInTurnAs(std::vector<std::uint32_t> serialNumbers) {
    const std::lock_guard lock(mutex);
    serialsInTurn = std::move(serialNumbers);
    nextSerial = 0;
}

void DevicePeer::AnswerOnceThenRepeatIt(std::chrono::milliseconds after) {
    const std::lock_guard lock(mutex);
    repeatAfter = after;
    answeredOnce = false;
}

void DevicePeer::CorruptCrc() {
    const std::lock_guard lock(mutex);
    corruptCrc = true;
}

// The order of the checks decides which switch wins: SendOnly overrides the rest, and the second
// bridge's answers skip the switches below it. An empty result means silence, yet the request is
// still recorded.
std::vector<std::uint8_t> DevicePeer::Answer(const std::vector<std::uint8_t>& request) {
    const std::lock_guard lock(mutex);
    requests.push_back(request);
    if (sentInstead) {
        return *sentInstead;
    }
    if (secondBridge && request[0] == secondBridge->Station()) {
        return secondBridge->Handle(request).answer;
    }
    if (repeatAfter && answeredOnce) {
        return {};
    }
    // Only writes (function 0x10) use up the count, rejected ones included, but at zero reads go
    // unanswered too. With a count of 1 the first write is answered and whatever follows it is
    // not.
    if (writesBeforeSilence) {
        if (*writesBeforeSilence == 0) {
            return {};
        }
        if (request[1] == 0x10) {
            --*writesBeforeSilence;
        }
    }
    const int start = request[2] << 8 | request[3];
    if (request[1] == 0x10 && rejectedRegister == start) {
        // 0x90 is function 0x10 with the top bit set, which marks a Modbus exception.
        std::vector<std::uint8_t> exception{request[0], 0x90, rejectionCode};
        AppendCrc(exception);
        return exception;
    }
    RegisterBlock& block = slave.Registers();
    // The serial is put into the registers before the slave reads them, and stays there. With two
    // serials, successive reads see the first, the second, then the first again.
    if (!serialsInTurn.empty() && request[1] == 0x03) {
        const std::uint32_t serial = serialsInTurn[nextSerial++ % serialsInTurn.size()];
        block[registers::kSerialNumber + 1] = static_cast<std::uint16_t>(serial >> 16);
        block[registers::kSerialNumber + 2] = static_cast<std::uint16_t>(serial);
    }
    const RegisterBlock before = block;
    std::vector<std::uint8_t> answer = slave.Handle(request).answer;
    // The slave has already acknowledged the write; putting back both halves makes it a write
    // without effect.
    if (keptRegister) {
        for (const int reg : {*keptRegister, *keptRegister + 1}) {
            block[static_cast<std::size_t>(reg)] = before[static_cast<std::size_t>(reg)];
        }
    }
    // The CRC is replaced along with the station byte, so the frame stays valid and only its
    // station is wrong.
    if (!answer.empty() && answerStation) {
        answer[0] = *answerStation;
        answer.resize(answer.size() - 2);
        AppendCrc(answer);
    }
    // Comes last, since the station change above would compute a good CRC again.
    if (!answer.empty() && corruptCrc) {
        answer.back() ^= 0xFF;
    }
    return answer;
}

void DevicePeer::AddBridge(int station, std::uint32_t serial) {
    const std::lock_guard lock(mutex);
    RegisterBlock block = slave.Registers();
    block[registers::kSerialNumber + 1] = static_cast<std::uint16_t>(serial >> 16);
    block[registers::kSerialNumber + 2] = static_cast<std::uint16_t>(serial);
    secondBridge.emplace(block, station);
}

void DevicePeer::Serve() {
    std::vector<std::uint8_t> pending;
    while (!stopping) {
        const std::vector<std::uint8_t> bytes = pty.ReadSome(std::chrono::milliseconds(10));
        if (bytes.empty()) {
            pending.clear();  // a pause ends whatever partial frame there was
            continue;
        }
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        const int length = RequestFrameLength(pending.data(), pending.size());
        if (length > 0 && pending.size() >= static_cast<std::size_t>(length)) {
            const std::vector<std::uint8_t> request(pending.begin(), pending.begin() + length);
            pending.erase(pending.begin(), pending.begin() + length);
            const std::vector<std::uint8_t> answer = Answer(request);
            if (!answer.empty()) {
                pty.Write(answer);
            }
            std::optional<std::chrono::milliseconds> repeat;
            {
                // Answer has released the lock, so it is taken again for the flag, but not held
                // during the sleep, where it would block the test's calls.
                const std::lock_guard lock(mutex);
                if (repeatAfter && !answeredOnce && !answer.empty()) {
                    answeredOnce = true;
                    repeat = repeatAfter;
                }
            }
            if (repeat) {
                // The peer's own behaviour: the same answer once more, a moment later.
                std::this_thread::sleep_for(*repeat);
                pty.Write(answer);
            }
        }
    }
}

void DevicePeer::SendOnly(std::vector<std::uint8_t> bytes) {
    const std::lock_guard lock(mutex);
    sentInstead = std::move(bytes);
}
