/* Hand-written routines with several entries, fall-through into the next
   routine, a return whose delay slot starts another routine, a shared tail
   reached by branch and by fall-through, a loop running through a second
   entry, and a jump table. */
#include "content/runtime/qvrt.h"

uint32_t times8(uint32_t), times4(uint32_t), times2(uint32_t);
uint32_t add5_then_double(uint32_t), double_it(uint32_t);
uint32_t plus_one_then_ten(uint32_t), call_add_ten(uint32_t);
uint32_t shift_plus_one(uint32_t), shift_plus_two(uint32_t);
uint32_t sum_from_zero(uint32_t), sum_add(uint32_t, uint32_t);
uint32_t pick(uint32_t);

int main(void) {
  qv_begin("multientry", QV_FOURCC('M', 'E', 'N', '1'), 14);
  qv_check(times8(3), 24);
  qv_check(times4(3), 12);
  qv_check(times2(3), 6);
  qv_check(add5_then_double(1), 12);
  qv_check(double_it(1), 2);
  qv_check(plus_one_then_ten(5), 16);
  qv_check(call_add_ten(5), 15);
  qv_check(shift_plus_one(1), 32);
  qv_check(shift_plus_two(1), 48);
  qv_check(sum_from_zero(10), 55);
  qv_check(sum_add(4, 100), 110);
  qv_check(pick(0), 7);
  qv_check(pick(1), 11);
  qv_check(pick(2), 13);
  return (int)qv_finish();
}
