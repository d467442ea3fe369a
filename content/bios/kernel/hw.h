/* Console I/O registers used by the BIOS (kernel and shell). */
#ifndef QV_BIOS_HW_H
#define QV_BIOS_HW_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef unsigned char u8;
typedef unsigned long uptr; /* pointer-sized */

#define IO8(a) (*(volatile u8*)(a))
#define IO16(a) (*(volatile u16*)(a))
#define IO32(a) (*(volatile u32*)(a))
/* A word of kernel low RAM (table of tables and friends). */
#define LOWRAM(a) (*(volatile u32*)(a))

#define I_STAT IO32(0x1F801070)
#define I_MASK IO32(0x1F801074)

#define IRQ_VBLANK 0
#define IRQ_GPU 1
#define IRQ_CDROM 2
#define IRQ_DMA 3
#define IRQ_TIMER0 4
#define IRQ_TIMER1 5
#define IRQ_TIMER2 6
#define IRQ_PAD 7
#define IRQ_SIO 8
#define IRQ_SPU 9
#define IRQ_LIGHTPEN 10

#define TIMER_VALUE(t) IO16(0x1F801100 + (t) * 16)
#define TIMER_MODE(t) IO16(0x1F801104 + (t) * 16)
#define TIMER_TARGET(t) IO16(0x1F801108 + (t) * 16)

#define CD_INDEX IO8(0x1F801800)
#define CD_REG1 IO8(0x1F801801)
#define CD_REG2 IO8(0x1F801802)
#define CD_REG3 IO8(0x1F801803)

#define GP0 IO32(0x1F801810)
#define GP1 IO32(0x1F801814)
#define GPUSTAT IO32(0x1F801814)

#define DPCR IO32(0x1F8010F0)
#define DICR IO32(0x1F8010F4)

/* Channel A transmit register of the expansion-port serial debug terminal. */
#define TTY_TX IO8(0x1F802023)

#endif
