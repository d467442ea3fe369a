// Where whole-program tests put what they make for a person to look at
// (pictures, spectrograms): never the build folder. With QV_TEST_OUTPUT set,
// that folder (made when missing, kept); otherwise a temporary folder of
// this test process, removed when the process ends unless something asked
// for it to be kept (a picture that did not match, so it can be looked at).
#pragma once
#include <filesystem>
#include <string>

std::filesystem::path test_output_dir();
// `name` inside test_output_dir().
std::string test_output_path(const std::string &name);
// Keeps the temporary folder after the process ends (and says where it is).
void test_output_keep();
