#include "overlay/ovl_span.h"

OvlSpanSink ovl_span_sink{nullptr, nullptr};
