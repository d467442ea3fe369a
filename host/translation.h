// Text translation in the running program: the translation service reaches
// guest RAM, the reference text image and VRAM through the core and the
// renderer, and is called at guest function entry and after VRAM uploads.
#pragma once

// Connects the service to the machine and installs its two hooks (after
// the core's and the GPU's services are installed).
void host_translation_install();
