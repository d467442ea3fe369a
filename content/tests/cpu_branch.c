/* Branch and jump behaviour: delay slots always run (taken or not), BLTZAL and
   BGEZAL link even when not taken, links point two instructions past the
   jump, JALR writes only the register it names. */
#include "content/runtime/qvrt.h"

void branch_run(uint32_t* out);

static const uint32_t expected[17] = {
    1, 101, 0x5, 0x6, 0xA, 0x5, 0, 0, 7, 0, 9, 0, 0, 3, 5, 20, 0x321,
};

int main(void) {
  qv_begin("cpu_branch", QV_FOURCC('B', 'R', 'C', '1'), 17);
  uint32_t out[17];
  for (int i = 0; i < 17; ++i) out[i] = 0xDEADDEAD;
  branch_run(out);
  for (int i = 0; i < 17; ++i) qv_check(out[i], expected[i]);
  return (int)qv_finish();
}
