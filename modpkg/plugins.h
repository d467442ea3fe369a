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

struct CpuContext;
struct PlanPlugin;

// The hooks a plugin asks for, armed by the mod runtime when a session with
// the plugin in its plan starts. Addresses are guest addresses in any of
// their segment forms. `entry` is the plugin's entry of the committed plan.
struct ModPluginPcHook {
    uint32_t address = 0;
    void (*on_hit)(CpuContext *cpu, uint32_t pc) = nullptr;
    // Non-zero makes the guest function return to its caller (may be null).
    int (*should_return)(CpuContext *cpu, uint32_t pc) = nullptr;
};
struct ModPluginEntryHook {
    uint32_t address = 0;
    // Runs instead of the guest function, which then returns to its caller.
    void (*callback)(CpuContext *cpu, uint32_t pc, const PlanPlugin *entry) = nullptr;
    void *unused = nullptr;
};
struct ModPluginMemoryHook {
    uint32_t address = 0;        // one guest instruction
    uint32_t expected_word = 0;  // the instruction word the hook is for
    void (*on_execute)(CpuContext *cpu, uint32_t pc, const PlanPlugin *entry) = nullptr;
    // A store's new effective address (the same word alignment); the
    // context word holds the hook depth (high half) and the callback nesting
    // marker (low half) of the code the store belongs to.
    uint32_t (*rewrite_address)(CpuContext *cpu, uint32_t pc, uint32_t instruction, uint32_t address,
                                uint64_t context_word, const PlanPlugin *plugin, CpuContext *plugin_cpu) = nullptr;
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
