#include "platform/dynlib.h"

#include <dlfcn.h>

void *platform_lib_open(const std::filesystem::path &path, std::string *error) {
    dlerror();
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib && error) {
        const char *msg = dlerror();
        *error = msg ? msg : "dlopen failed";
    }
    return lib;
}

void *platform_lib_symbol(void *lib, const char *name) {
    if (!lib || !name)
        return nullptr;
    return dlsym(lib, name);
}

void platform_lib_close(void *lib) {
    if (lib)
        dlclose(lib);
}

const char *platform_lib_suffix() { return ".so"; }

const char *platform_runtime_id() {
#if defined(__x86_64__)
    return "linux-x64";
#elif defined(__aarch64__)
    return "linux-arm64";
#else
    return "linux-unknown";
#endif
}
