// TOML text of the package system (manifests, state.toml, settings.toml)
// handed to toml11 only once it is known to be UTF-8 with bounded nesting:
// toml11 reads past its buffer on some invalid UTF-8 inside strings and
// recurses once per nesting level.
#pragma once
#include <string>
#include <toml.hpp>

// Throws std::runtime_error with the reason (toml11's own text for syntax
// errors) when the text cannot be read.
toml::value pkg_toml_parse(const std::string &text, const std::string &name);
