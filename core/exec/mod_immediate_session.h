// The mod session's arm step on the immediate-site list: it marks the list
// armed while a session's plan holds and clears the mark at its end; the
// session start's resets clear it too. The mod runtime sets it when a
// session arms a committed plan.
#pragma once

void mod_immediate_set_armed();
void mod_immediate_clear_armed();
int mod_immediate_armed();
