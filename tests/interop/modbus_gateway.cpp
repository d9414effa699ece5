// A Modbus TCP to RTU gateway made of libmodbus on both sides, for interoperability tests: a TCP
// server on a free loopback port in front, an RTU client on a serial device (9600 8N1) behind.
// Each request goes to the station its unit id names; a station that does not answer gets
// exception 11, as gateways answer. Prints "ready PORT" once it listens. One client at a time.
#include <arpa/inet.h>
#include <errno.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

// Sends an MBAP frame with the request's transaction id around `pdu` (unit id first).
void Answer(int socket, const uint8_t* query, const std::vector<uint8_t>& pdu) {
    std::vector<uint8_t> frame = {query[0],
                                  query[1],
                                  0,
                                  0,
                                  static_cast<uint8_t>(pdu.size() >> 8),
                                  static_cast<uint8_t>(pdu.size() & 0xFF)};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    ::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modbus-gateway DEVICE\n");
        return 64;
    }
    modbus_t* serial = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    if (serial == nullptr || modbus_connect(serial) != 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(serial, 0, 300000);
    modbus_t* network = modbus_new_tcp("127.0.0.1", 0);
    const int listener = network == nullptr ? -1 : modbus_tcp_listen(network, 1);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (listener < 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "cannot listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    std::printf("ready %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    int server = listener;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        if (modbus_tcp_accept(network, &server) < 0) {
            return 1;
        }
        for (;;) {
            const int received = modbus_receive(network, query);
            if (received < 0) {
                break;  // the client left
            }
            if (received < 8) {
                continue;
            }
            // MBAP header (6 bytes), then unit id and PDU: an RTU request without its CRC.
            const uint8_t unit = query[6];
            modbus_set_slave(serial, unit);
            modbus_flush(serial);
            if (modbus_send_raw_request(serial, query + 6, received - 6) < 0) {
                continue;
            }
            if (unit == 0) {
                continue;  // a broadcast has no answer
            }
            const int answered = modbus_receive_confirmation(serial, answer);
            if (answered > 2) {
                Answer(modbus_get_socket(network), query,
                       std::vector<uint8_t>(answer, answer + answered - 2));
            } else {
                Answer(modbus_get_socket(network), query,
                       {unit, static_cast<uint8_t>(query[7] | 0x80), 0x0B});
            }
        }
        ::close(modbus_get_socket(network));
        server = listener;
    }
}
