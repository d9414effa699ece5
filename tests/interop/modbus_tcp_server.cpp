// A Modbus TCP server built on libmodbus, for interoperability tests: it holds the 108 registers
// of a factory-fresh bridge for every unit id, listens on a free loopback port, prints
// "ready PORT", and prints every write it receives as "write START COUNT VALUE..." before
// answering it. One client at a time.
#include <arpa/inet.h>
#include <errno.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "tools/sim/sim_options.h"

int main() {
    modbus_t* context = modbus_new_tcp("127.0.0.1", 0);
    const int listener = context == nullptr ? -1 : modbus_tcp_listen(context, 1);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (listener < 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "cannot listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, kSlaveRegisterCount, 0);
    const RegisterBlock initial = RegistersFor(BridgeIdentity{});
    for (int r = 0; r < kSlaveRegisterCount; ++r) {
        mapping->tab_registers[r] = initial[static_cast<std::size_t>(r)];
    }
    std::printf("ready %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    int server = listener;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        if (modbus_tcp_accept(context, &server) < 0) {
            return 1;
        }
        for (;;) {
            const int received = modbus_receive(context, query);
            if (received < 0) {
                break;  // the client left
            }
            if (received == 0) {
                continue;
            }
            const int header = modbus_get_header_length(context);
            if (query[header] == 0x10) {
                const int start = query[header + 1] << 8 | query[header + 2];
                const int count = query[header + 3] << 8 | query[header + 4];
                std::printf("write %d %d", start, count);
                for (int i = 0; i < count; ++i) {
                    std::printf(" %d", query[header + 6 + 2 * i] << 8 | query[header + 7 + 2 * i]);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
            modbus_reply(context, query, received, mapping);
        }
        ::close(modbus_get_socket(context));
        server = listener;
    }
}
