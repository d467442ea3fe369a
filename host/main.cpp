#include "host/log.h"

int main(int, char **) {
    log_init_streams();
    log_info("starting");
    return 0;
}
