# CdReadSector (A0:A5h): int kernel_cd_read(count a0, sector a1, buffer a2).
#
# Reads `count` 2048-byte sectors from logical sector `sector` through the
# kernel's own calls, the way a driver waiting on events would: CdAsyncSeekL
# (A0:78h), then TestEvent (B0:0Bh) on the kernel's CD events until the seek
# is done or failed, CdAsyncReadSector (A0:7Eh), then TestEvent again until
# the read is done, failed or ran into the end of the data. A refused call is
# retried up to 99999 times; a failed read costs one of ten whole retries
# (seek and read again); each failure is reported through A0:A1h ('D', code).
# Returns the count, or -1.
#
# Written instruction by instruction: the runtime may run it as a host
# routine that keeps exactly this frame and these registers, so both leave
# the same memory behind. Frame (64 bytes): buffer at +72 (the caller's
# argument slot), ra at +60, s0..s7 at +28..+56, the BCD seek position at
# +16..+18. Registers: s0 count, s1 attempts (or 0xB0 while testing events),
# s2 whole retries, s3 0xA0, s4 0x10000, s5..s7 cleared on the way.
# Every label kernel_cd_read_* below is where a call returns or a wait loop
# starts again; the layout file lists them in this order.

    .set noreorder
    .set noat
    .text

    .globl kernel_cd_read
    .type kernel_cd_read, @function
kernel_cd_read:
    addiu   $t0, $a1, 150               # absolute sector
    sw      $ra, -4($sp)
    sw      $s0, -36($sp)
    sw      $s1, -32($sp)
    sw      $s2, -28($sp)
    sw      $s3, -24($sp)
    sw      $s4, -20($sp)
    sw      $s5, -16($sp)
    sw      $s6, -12($sp)
    sw      $s7, -8($sp)
    sw      $a2, 8($sp)
    li      $t1, 4500
    divu    $zero, $t0, $t1
    mflo    $t2                         # minutes
    li      $t1, 10
    divu    $zero, $t2, $t1
    mflo    $v0
    sll     $v1, $v0, 1
    sll     $v0, $v0, 2
    addu    $v0, $v0, $v1
    addu    $t2, $t2, $v0               # BCD: value + (value / 10) * 6
    sb      $t2, -48($sp)
    li      $t1, 75
    divu    $zero, $t0, $t1
    mfhi    $t2                         # frames
    mflo    $t0
    li      $t1, 60
    divu    $zero, $t0, $t1
    mfhi    $t0                         # seconds
    li      $t1, 10
    divu    $zero, $t0, $t1
    mflo    $v0
    sll     $v1, $v0, 1
    sll     $v0, $v0, 2
    addu    $v0, $v0, $v1
    addu    $t0, $t0, $v0
    sb      $t0, -47($sp)
    divu    $zero, $t2, $t1
    mflo    $v0
    sll     $v1, $v0, 1
    sll     $v0, $v0, 2
    addu    $v0, $v0, $v1
    addu    $t2, $t2, $v0
    sb      $t2, -46($sp)
    addiu   $sp, $sp, -64
    move    $s0, $a0
    li      $s2, 10
    li      $s3, 0xA0
    lui     $s4, 1

seek_fresh:
    lui     $s1, 0x1                    # 99999 attempts
    ori     $s1, $s1, 0x869F
seek:
    addiu   $a0, $sp, 16
    jalr    $s3                         # CdAsyncSeekL(msf)
    li      $t1, 0x78
kernel_cd_read_seek_ret:
    bne     $v0, $zero, 1f
    nop
    addiu   $s1, $s1, -1
    bne     $s1, $zero, seek
    nop
    li      $a0, 0x44
    li      $a1, 11
    jalr    $s3                         # disk error 11: the seek was never taken
    li      $t1, 0xA1
kernel_cd_read_fail_seek_ret:
    b       fail
    nop
1:  li      $s1, 0xB0
    move    $s5, $zero
    move    $s6, $zero

kernel_cd_read_seek_wait:
    lui     $t0, %hi(cd_event_done)
    lw      $a0, %lo(cd_event_done)($t0)
    jalr    $s1                         # TestEvent(done)
    li      $t1, 0x0B
kernel_cd_read_seek_done_ret:
    bne     $v0, $zero, 2f
    nop
    lui     $t0, %hi(cd_event_failed)
    lw      $a0, %lo(cd_event_failed)($t0)
    jalr    $s1                         # TestEvent(failed)
    li      $t1, 0x0B
kernel_cd_read_seek_failed_ret:
    beq     $v0, $zero, kernel_cd_read_seek_wait
    nop
    li      $a0, 0x44
    li      $a1, 12
    jalr    $s3                         # disk error 12: the seek failed
    li      $t1, 0xA1
kernel_cd_read_fail_end_ret:
    b       fail
    nop

2:  lui     $s1, 0x1                    # 99999 attempts
    ori     $s1, $s1, 0x869F
    li      $s6, 0xA0
read:
    move    $a0, $s0
    lw      $a1, 72($sp)
    li      $a2, 0x80
    jalr    $s3                         # CdAsyncReadSector(count, buffer, mode)
    li      $t1, 0x7E
kernel_cd_read_read_ret:
    bne     $v0, $zero, 3f
    nop
    addiu   $s1, $s1, -1
    bne     $s1, $zero, read
    nop
    li      $a0, 0x44
    li      $a1, 12
    jalr    $s3                         # disk error 12: the read was never taken
    li      $t1, 0xA1
kernel_cd_read_fail_read_ret:
    b       fail
    nop
3:  li      $s1, 0xB0
    move    $s6, $zero
    move    $s7, $zero

kernel_cd_read_read_wait:
    lui     $t0, %hi(cd_event_done)
    lw      $a0, %lo(cd_event_done)($t0)
    jalr    $s1                         # TestEvent(done)
    li      $t1, 0x0B
kernel_cd_read_read_done_ret:
    beq     $v0, $zero, 4f
    nop
    b       done
    move    $v0, $s0
4:  lui     $t0, %hi(cd_event_failed)
    lw      $a0, %lo(cd_event_failed)($t0)
    jalr    $s1                         # TestEvent(failed)
    li      $t1, 0x0B
kernel_cd_read_read_failed_ret:
    beq     $v0, $zero, 5f
    nop
    addiu   $s2, $s2, -1
    li      $a0, 0x44
    li      $a1, 22
    jalr    $s3                         # disk error 22: the read failed
    li      $t1, 0xA1
kernel_cd_read_retry_ret:
    bne     $s2, $zero, seek_fresh
    nop
    li      $a0, 0x44
    li      $a1, 12
    jalr    $s3                         # disk error 12: out of retries
    li      $t1, 0xA1
kernel_cd_read_fail_retry_ret:
    b       fail
    nop
5:  lui     $t0, %hi(cd_event_end)
    lw      $a0, %lo(cd_event_end)($t0)
    jalr    $s1                         # TestEvent(end of data)
    li      $t1, 0x0B
kernel_cd_read_read_end_ret:
    beq     $v0, $zero, kernel_cd_read_read_wait
    nop
    li      $a0, 0x44
    li      $a1, 23
    lui     $ra, %hi(kernel_cd_read_fail_end_ret)
    addiu   $ra, $ra, %lo(kernel_cd_read_fail_end_ret)
    jr      $s3                         # disk error 23: the read ran past the end
    li      $t1, 0xA1                   # (returns where the failed seek's report does)

fail:
    li      $v0, -1
done:
    lw      $ra, 60($sp)
    lw      $s0, 28($sp)
    lw      $s1, 32($sp)
    lw      $s2, 36($sp)
    lw      $s3, 40($sp)
    lw      $s4, 44($sp)
    lw      $s5, 48($sp)
    lw      $s6, 52($sp)
    lw      $s7, 56($sp)
    jr      $ra
    addiu   $sp, $sp, 64
    .size kernel_cd_read, . - kernel_cd_read
