// The regional launch pre-pass: a package may ship one executable per
// regional release, with a catalog ("regional-launch.toml") that tells
// which executable a disc belongs to. The pre-pass lets any of them be
// started with any supported disc: it goes on, hands the disc to the right
// executable, or answers a probe option. Without a catalog it does nothing.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct HostRegionalProfile {
    // The disc's serial as the disc check reads it from the BOOT line
    // ("SLES-07316" for cdrom:\\SLES_073.16;1), compared byte for byte.
    std::string id;
    std::string sha256;  // of the disc's payload file, lowercase hex
    int64_t size = 0;    // byte size of the payload file
    std::filesystem::path backend;  // absolute, inside the package root
};

struct HostRegionalState {
    std::vector<HostRegionalProfile> catalog;
    std::filesystem::path exe_path;
    std::filesystem::path package_root;
    bool disc_locked = false;
    std::string disc;  // the disc this process was chosen for
    int pending = -1;  // index of a prepared hand-off's profile
    std::string pending_disc;
    std::vector<std::string> forward_args;
};
extern HostRegionalState host_regional;

// -1: start-up goes on; 0 or more: the process exit code.
int host_regional_launch(int argc, char **argv);
// The same with the executable's path given (tests).
int host_regional_launch_as(const std::filesystem::path &exe, int argc, char **argv);

// Finds and reads the catalog for the executable; throws a text exception
// on any error. An absent catalog leaves the list empty.
void host_regional_catalog_load(const std::filesystem::path &exe);
std::filesystem::path host_regional_backend_path(const std::string &backend);
void host_regional_commit(const HostRegionalProfile &p, const std::string &disc);
// Index of the profile disc_match_regional_profile finds for the disc with
// its backend required (serial, payload size and SHA-256), or -1.
int host_regional_profile_for(const std::string &disc);
// Starts the profile's executable with the disc and the forwarded
// arguments; 0 when started (and committed), 1 otherwise.
int host_regional_relaunch(const HostRegionalProfile &p, const std::string &disc);
int host_regional_route_disc(const std::string &disc);
int host_regional_handoff();
