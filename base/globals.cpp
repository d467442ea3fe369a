#include "base/globals.h"

const char host_product_name[] = "Quorvanix";

bool host_headless = false;
bool host_hidden_window = false;
