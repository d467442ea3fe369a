#include "host/command_line.h"
#include "host/log.h"

int main(int argc, char **argv) {
    log_init_streams();
    host_record_command_line(argc, argv);
    log_info("starting");
    return 0;
}
