// The registry of built-in mod plugins (host code the program provides,
// listed by id) and the audit that finds registered plugins no manifest can
// reach. This build registers none.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct ModPluginPcHook {
    uint32_t address = 0;
    void (*on_hit)() = nullptr;
    bool (*should_return)() = nullptr;
};
struct ModPluginEntryHook {
    uint32_t address = 0;
    void (*callback)() = nullptr;
    void *unused = nullptr;
};
struct ModPluginMemoryHook {
    uint32_t address = 0;
    uint32_t expected_word = 0;
    void (*on_execute)() = nullptr;
    uint32_t (*rewrite_address)(uint32_t) = nullptr;
};

struct ModPlugin {
    std::function<void()> restore;
    std::function<void()> activate;
    std::function<void()> reset;
    std::function<void()> frame;
    void (*audio_hook)(int16_t *samples, uint32_t frames) = nullptr;
    std::vector<ModPluginPcHook> pc_hooks;
    std::vector<ModPluginEntryHook> entry_hooks;
    std::vector<ModPluginMemoryHook> memory_hooks;
    bool present = false;
};

struct PluginAuditReport {
    std::vector<std::string> undeclared;
    std::vector<std::string> declared;
    std::vector<std::string> errors;
    uint64_t manifest_count = 0;
};

std::map<std::string, ModPlugin> &pkg_plugin_registry();
bool pkg_plugin_has_content(const std::string &plugin_id);
std::vector<std::string> pkg_plugin_registered_ids();
void pkg_plugins_reset();
void pkg_plugin_activate(const std::string &plugin_id);
void pkg_plugin_restore(const std::string &plugin_id);
void pkg_plugin_frame(const std::string &plugin_id);
void (*pkg_plugin_audio_hook(const std::string &plugin_id))(int16_t *, uint32_t);
std::vector<ModPluginPcHook> pkg_plugin_pc_hooks(const std::string &plugin_id);
std::vector<ModPluginEntryHook> pkg_plugin_entry_hooks(const std::string &plugin_id);
std::vector<ModPluginMemoryHook> pkg_plugin_memory_hooks(const std::string &plugin_id);

PluginAuditReport pkg_audit_plugins(const std::vector<std::filesystem::path> &folders);
// The printed report and its verdict (true PASS) for `folder_count` folders.
std::string pkg_audit_report_text(const PluginAuditReport &report, size_t folder_count, bool *pass);
