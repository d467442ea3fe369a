/* ALU, shift and compare instructions with operands at the edges of their
   ranges. Expected values follow the MIPS I definitions: ADD/ADDI/SUB trap
   only on signed overflow (none of these cases overflows), logical immediates
   are zero-extended, arithmetic and compare immediates sign-extended, variable
   shifts use the low five bits of the amount, writes to r0 are discarded. */
#include "content/runtime/qvrt.h"
#include "content/tests/asm_ops.h"

int main(void) {
  qv_begin("cpu_alu", QV_FOURCC('A', 'L', 'U', '1'), 41);

  qv_check(OP3("addu", 0x7FFFFFFF, 1), 0x80000000);
  qv_check(OP3("addu", 0xFFFFFFFF, 2), 0x00000001);
  qv_check(OP3("add", 5, 0xFFFFFFF9), 0xFFFFFFFE);
  qv_check(OPI("addi", 0x7FFF0000, 0x7FFF), 0x7FFF7FFF);
  qv_check(OPI("addi", 0x00000010, -0x20), 0xFFFFFFF0);
  qv_check(OPI("addiu", 0x7FFFFFFF, 1), 0x80000000);
  qv_check(OPI("addiu", 0x00000000, -32768), 0xFFFF8000);
  qv_check(OP3("sub", 10, 3), 7);
  qv_check(OP3("subu", 0, 1), 0xFFFFFFFF);
  qv_check(OP3("subu", 0x80000000, 1), 0x7FFFFFFF);

  qv_check(OP3("and", 0xF0F0F0F0, 0x3C3C3C3C), 0x30303030);
  qv_check(OP3("or", 0xF0F0F0F0, 0x0F0F0000), 0xFFFFF0F0);
  qv_check(OP3("xor", 0xFFFF0000, 0x0F0F0F0F), 0xF0F00F0F);
  qv_check(OP3("nor", 0xF0F0F0F0, 0x0000FFFF), 0x0F0F0000);
  qv_check(OPI("andi", 0xFFFFFFFF, 0x8001), 0x00008001);
  qv_check(OPI("ori", 0x12340000, 0xFFFF), 0x1234FFFF);
  qv_check(OPI("xori", 0xFFFFFFFF, 0x00FF), 0xFFFFFF00);
  uint32_t lui;
  __asm__ volatile("lui %0, 0x8001" : "=r"(lui));
  qv_check(lui, 0x80010000);

  qv_check(OPI("sll", 0x80000001, 1), 0x00000002);
  qv_check(OPI("sll", 0x00000001, 31), 0x80000000);
  qv_check(OPI("srl", 0x80000000, 31), 0x00000001);
  qv_check(OPI("sra", 0x80000000, 4), 0xF8000000);
  qv_check(OPI("sra", 0x40000000, 30), 0x00000001);
  qv_check(SHIFTV("sllv", 1, 33), 0x00000002);
  qv_check(SHIFTV("srlv", 0xF0000000, 36), 0x0F000000);
  qv_check(SHIFTV("srav", 0x80000000, 63), 0xFFFFFFFF);
  qv_check(SHIFTV("srav", 0x7FFFFFFF, 32), 0x7FFFFFFF);

  qv_check(OP3("slt", 0xFFFFFFFF, 1), 1);
  qv_check(OP3("slt", 1, 0xFFFFFFFF), 0);
  qv_check(OP3("slt", 0x80000000, 0x7FFFFFFF), 1);
  qv_check(OP3("sltu", 0xFFFFFFFF, 1), 0);
  qv_check(OP3("sltu", 1, 0xFFFFFFFF), 1);
  qv_check(OP3("sltu", 5, 5), 0);
  qv_check(OPI("slti", 0xFFFFFFFB, -4), 1);
  qv_check(OPI("slti", 0x80000000, 0), 1);
  qv_check(OPI("slti", 0, 0), 0);
  /* SLTIU sign-extends its immediate, then compares unsigned. */
  qv_check(OPI("sltiu", 5, -1), 1);
  qv_check(OPI("sltiu", 0xFFFFFFFF, -1), 0);
  qv_check(OPI("sltiu", 0, 1), 1);

  uint32_t zero;
  __asm__ volatile(".set push\n\t.set noat\n\taddiu $0, $0, 5\n\tmove %0, $0\n\t.set pop" : "=r"(zero));
  qv_check(zero, 0);
  uint32_t chained;
  __asm__ volatile("li %0, 1\n\taddu %0, %0, %0\n\taddu %0, %0, %0\n\tsll %0, %0, 2" : "=&r"(chained));
  qv_check(chained, 16);

  return (int)qv_finish();
}
