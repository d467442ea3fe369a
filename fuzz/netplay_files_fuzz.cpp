// The input is read as moderation.ini (through the file, as the launcher
// loads it) and as the network settings file; nothing may crash, and every
// value kept must be within its field and the list within its limit.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_files.h"
#include "launcher/model.h"
#include "launcher/moderation.h"
#include "launcher/netplay_files.h"

namespace {

void check_text(const char *field, size_t size) {
    if (strnlen(field, size) >= size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write("moderation.ini", data, size);
    moderation_reset();
    moderation_load(fuzz_dir().c_str());
    if (moderation_count() < 0 || moderation_count() > MODERATION_MAX) std::abort();
    for (int i = 0; i < moderation_count(); i++) {
        char id[40], label[64];
        int kind = 0;
        if (!moderation_entry(i, id, sizeof id, label, sizeof label, &kind)) std::abort();
        if (!id[0] || std::strlen(id) > 39 || (kind != 1 && kind != 2)) std::abort();
    }
    char blocked[256];
    size_t full = moderation_blocked_text(blocked, sizeof blocked);
    if (std::strlen(blocked) > full || std::strlen(blocked) >= sizeof blocked) std::abort();

    static std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, nullptr, nullptr);
    network_settings_apply(model.get(), std::string(reinterpret_cast<const char *>(data), size));
    const LobbyState &l = model->lobby;
    check_text(l.lobby_server_url, sizeof l.lobby_server_url);
    check_text(l.host_advertised_ip, sizeof l.host_advertised_ip);
    check_text(l.preferred_ip, sizeof l.preferred_ip);
    check_text(l.host_port, sizeof l.host_port);
    int port = port_from_address(l.host_port);
    if (port < 1 || port > 65535) std::abort();
    char bind[96];
    launcher_copy_text(bind, sizeof bind, l.preferred_ip);
    address_set_port(bind, sizeof bind, port);
    check_text(bind, sizeof bind);
    return 0;
}
