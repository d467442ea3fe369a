/*
 * Turns a failed status from the shared TOML reader into an exception carrying its message.
 */
#include "modpkg/toml_text.h"

#include <stdexcept>

#include "config/toml_file.h"

toml::value pkg_toml_parse(const std::string &text, const std::string &name) {
    toml::value root;
    std::string message;
    if (cfg_toml_parse_text(text, name, &root, &message) != CfgTomlStatus::ok) throw std::runtime_error(message);
    return root;
}
