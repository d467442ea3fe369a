// The mod runtime's side of the mod service table: the table itself and the
// guarded changes the in-game menu also calls directly.
#pragma once
#include <cstdint>
#include <string>

#include "modrt/service_table.h"

ModServiceTable *mod_service_table();
void mod_service_set_hide_hidden_features(uint8_t hide);

// Each saves state.toml after the change and resolves the offered plan
// again; false with the reason in the runtime's last error.
bool mod_guarded_feature_enable(const std::string &package, const std::string &feature, bool on);
bool mod_guarded_feature_option(const std::string &package, const std::string &feature, const std::string &option,
                                const std::string &value);
bool mod_guarded_resource_path(const std::string &package, const std::string &feature, const std::string &resource,
                               const std::string &path);
