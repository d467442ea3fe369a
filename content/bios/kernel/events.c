/* Events: OpenEvent, CloseEvent, EnableEvent, DisableEvent, TestEvent,
 * WaitEvent, DeliverEvent and UnDeliverEvent over the EvCB array whose base
 * and size sit at 0x120/0x124. Handles are 0xF1000000 + slot. */
#include "content/bios/kernel/kernel.h"

static EvCb* ev_table(void) { return (EvCb*)LOWRAM(KT_EVCB_BASE); }
static u32 ev_count(void) { return LOWRAM(KT_EVCB_SIZE) / sizeof(EvCb); }

static volatile EvCb* ev_from_handle(u32 h) {
  u32 i = h & 0xFFFFu;
  if ((h & 0xFFFF0000u) != 0xF1000000u || i >= ev_count()) return 0;
  return &ev_table()[i];
}

void events_setup(u32 n_evcb) {
  EvCb* t = kmem_alloc(n_evcb * sizeof(EvCb));
  if (!t) n_evcb = 0;
  LOWRAM(KT_EVCB_BASE) = (u32)t;
  LOWRAM(KT_EVCB_SIZE) = n_evcb * sizeof(EvCb);
  if (t) memset(t, 0, n_evcb * sizeof(EvCb));
}

int ev_free_slot(void) {
  EvCb* t = ev_table();
  u32 n = ev_count();
  for (u32 i = 0; i < n; i++) {
    if (t[i].status == EV_FREE) return (int)i;
  }
  return -1;
}

u32 ev_open(u32 cls, u32 kind, u32 mode, void (*func)(void)) {
  int i = ev_free_slot();
  if (i < 0) return 0xFFFFFFFFu;
  EvCb* e = &ev_table()[i];
  e->cls = cls;
  e->kind = kind;
  e->mode = mode;
  e->func = func;
  e->status = EV_DISABLED;
  return 0xF1000000u | (u32)i;
}

int ev_close(u32 h) {
  volatile EvCb* e = ev_from_handle(h);
  if (e) e->status = EV_FREE;
  return 1;
}

int ev_enable(u32 h) {
  volatile EvCb* e = ev_from_handle(h);
  if (e && e->status != EV_FREE) e->status = EV_BUSY;
  return 1;
}

int ev_disable(u32 h) {
  volatile EvCb* e = ev_from_handle(h);
  if (e && e->status != EV_FREE) e->status = EV_DISABLED;
  return 1;
}

/* 1 when `h` names an open event of that class and kind. */
int ev_is_open(u32 h, u32 cls, u32 kind) {
  volatile EvCb* e = ev_from_handle(h);
  return e && e->status != EV_FREE && e->cls == cls && e->kind == kind;
}

/* Forgets a delivery nobody took yet (ready back to enabled). */
void ev_clear_ready(u32 h) {
  volatile EvCb* e = ev_from_handle(h);
  if (e && e->status == EV_READY) e->status = EV_BUSY;
}

int ev_test(u32 h) {
  volatile EvCb* e = ev_from_handle(h);
  if (e && e->status == EV_READY) {
    e->status = EV_BUSY;
    return 1;
  }
  return 0;
}

int ev_wait(u32 h) {
  volatile EvCb* e = ev_from_handle(h);
  if (!e) return 0;
  /* The wait itself is one load and one branch per pass, so a waiting
     guest costs the host as little as possible. */
  u32 s;
  do {
    s = e->status;
  } while (s == EV_BUSY);
  if (s != EV_READY) return 0; /* disabled or closed while waiting */
  e->status = EV_BUSY;
  return 1;
}

void ev_deliver(u32 cls, u32 kind) {
  EvCb* t = ev_table();
  u32 n = ev_count();
  for (u32 i = 0; i < n; i++) {
    volatile EvCb* e = &t[i];
    if (e->status != EV_BUSY || e->cls != cls || e->kind != kind) continue;
    if (e->mode == EV_MODE_READY) {
      e->status = EV_READY;
    } else if (e->mode == EV_MODE_CALLBACK && e->func) {
      kernel_call_event_handler(e->func);
    }
  }
}

void ev_undeliver(u32 cls, u32 kind) {
  EvCb* t = ev_table();
  u32 n = ev_count();
  for (u32 i = 0; i < n; i++) {
    volatile EvCb* e = &t[i];
    if (e->status == EV_READY && e->mode == EV_MODE_READY && e->cls == cls && e->kind == kind)
      e->status = EV_BUSY;
  }
}
