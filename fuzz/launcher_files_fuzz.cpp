// The input is read as the launcher's window size file, as its test script
// (split and run against a model, with no window) and as a path and file
// patterns for the pickers' filters; nothing may crash, hang or leave a value
// out of its range.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model.h"
#include "launcher/picker.h"
#include "launcher/script.h"
#include "launcher/window_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);

    int w = 1100, h = 880;
    if (launcher_window_file_parse(text, &w, &h) && (w < 200 || w > 16384 || h < 200 || h > 16384)) std::abort();

    static std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, nullptr, nullptr);
    std::string script = text;
    for (char &c : script)
        if (c == 0) c = ';';
    LauncherScript s;
    launcher_script_load_text(&s, script.c_str());
    if (s.count > LAUNCHER_SCRIPT_COMMANDS) std::abort();
    LauncherScriptOps ops{};  // no window: every window request is dropped
    for (int i = 0; i < 200 && !launcher_script_step(&s, &ops, model.get()); i++) {
    }
    if (model->player_tab < 0 || model->player_tab > 7 || model->view < 0 || model->view > 9) std::abort();

    std::vector<std::string> filters;
    size_t cut = text.find('\n');
    std::string name = text.substr(0, cut);
    if (cut != std::string::npos) filters.push_back(text.substr(cut + 1));
    launcher_browser_accepts(filters, name);
    std::string path = name;
    launcher_native_type_check(filters, &path);
    launcher_path_to_file_uri(name);
    return 0;
}
