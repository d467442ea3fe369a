// Installing a generated game module into the dispatcher.
#include "guest/guest_module.h"

#include "core/code_pages.h"
#include "core/dispatch.h"

void guest_module_install(const GuestModuleLayout &m) {
    main_exe_find = m.find;
    exec_layout.main_text_lo = m.text_phys_lo;
    exec_layout.main_text_span = m.text_span;
    mem_text_image_set(m.image_base & 0x1FFFFFFFu, m.image, m.image_size);
    mem_text_window_set(m.image_base, m.image_size, 0);
}

void guest_module_uninstall() {
    main_exe_find = nullptr;
    ExecLayout d = exec_layout_defaults();
    exec_layout.main_text_lo = d.main_text_lo;
    exec_layout.main_text_span = d.main_text_span;
    text_image = TextImage{};
}
