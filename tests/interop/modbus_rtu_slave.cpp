// An RTU slave built on libmodbus, for interoperability tests: it holds the 108 registers of a
// factory-fresh bridge on station 1, prints "ready" once it listens, and prints every write it
// receives as "write START COUNT VALUE..." before answering it.
#include <errno.h>
#include <modbus.h>

#include <cstdio>

#include "tools/sim/sim_options.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modbus-rtu-slave DEVICE\n");
        return 64;
    }
    modbus_t* context = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    if (context == nullptr || modbus_set_slave(context, 1) != 0 || modbus_connect(context) != 0) {
        std::fprintf(stderr, "cannot listen on %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, kSlaveRegisterCount, 0);
    const RegisterBlock initial = RegistersFor(BridgeIdentity{});
    for (int r = 0; r < kSlaveRegisterCount; ++r) {
        mapping->tab_registers[r] = initial[static_cast<std::size_t>(r)];
    }
    std::printf("ready\n");
    std::fflush(stdout);
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int length = modbus_receive(context, query);
        if (length <= 0) {
            continue;  // a frame for another station, a bad CRC, or a pause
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
        modbus_reply(context, query, length, mapping);
    }
}
