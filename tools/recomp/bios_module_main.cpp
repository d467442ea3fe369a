// quorvanix-bios: builds a BIOS backend module for a player's BIOS image.
// It translates the image with the project's generator, using the layout
// file the toolchain carries for that image, and compiles the translation
// with the host C++ compiler into a shared library with the module exports:
// the translation is cut into units of the build's size, compiled side by
// side on the machine's cores, then linked.
//
//   quorvanix-bios --dump IMAGE --toolchain DIR --stem STEM --out MODULE
//                  --flavor 0 --arch-abi WORD --compiler gcc|tcc
//                  [--gcc PATH | --tcc PATH]
//   quorvanix-bios --profile STEM --model TEXT --image IMAGE --write FILE
//                  (the toolchain's profile line for an image it can build)
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "base/crc32.h"
#include "platform/cpu_features.h"
#include "platform/process.h"
#include "tools/elf32.h"
#include "tools/recomp/recomp.h"
#include "tools/recomp/recomp_input.h"

namespace fs = std::filesystem;

namespace {

int fail(int code, const std::string &text) {
    std::fprintf(stderr, "quorvanix-bios: %s\n", text.c_str());
    return code;
}

// The C++ driver beside a configured gcc ("/usr/bin/gcc" -> "/usr/bin/g++").
std::string cxx_for(const std::string &gcc) {
    fs::path p(gcc);
    std::string name = p.filename().string();
    const size_t at = name.rfind("gcc");
    if (at != std::string::npos && at + 3 == name.size()) {
        fs::path cxx = p.parent_path() / (name.substr(0, at) + "g++");
        std::error_code ec;
        if (fs::is_regular_file(cxx, ec)) return cxx.string();
    }
    return gcc;
}

// Bytes of functions per translation unit: the size the build cuts
// generated code at (about 10 s of one core each at -O1).
constexpr size_t kUnitBytes = 196608;

struct Compile {
    std::vector<std::string> argv;
    PlatformProcess proc;
    PlatformProcessResult res;
    bool started = false;
};

// Runs the compiles, at most `jobs` at a time. False with the failing
// compile's output in `error`.
bool run_compiles(std::vector<Compile> &all, unsigned jobs, std::string &error) {
    const int64_t timeout_ms = 20 * 60 * 1000;
    bool ok = true;
    for (size_t first = 0; first < all.size(); first += jobs) {
        const size_t last = std::min(all.size(), first + jobs);
        for (size_t i = first; i < last; i++) {
            std::string why;
            all[i].started = platform_process_start(all[i].argv, all[i].proc, &why);
            if (!all[i].started && ok) {
                error = why;
                ok = false;
            }
        }
        for (size_t i = first; i < last; i++) {
            if (!all[i].started) continue;
            platform_process_finish(all[i].proc, all[i].res, timeout_ms);
            if ((all[i].res.timed_out || all[i].res.exit_code != 0) && ok) {
                error = all[i].res.out + all[i].res.err +
                        (all[i].res.timed_out ? "the compiler ran out of time" : "the compiler failed");
                ok = false;
            }
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0 || i + 1 >= argc) return fail(2, "bad argument " + a);
        args[a.substr(2)] = argv[++i];
    }
    if (!args["profile"].empty()) {
        std::vector<uint8_t> image;
        std::string error;
        if (args["model"].empty() || args["write"].empty()) return fail(2, "--profile needs --model, --image and --write");
        if (!tools_read_file(args["image"], image, error)) return fail(1, error);
        char line[256];
        std::snprintf(line, sizeof line, "%s\t%s\t%08X\t%zu\n", args["profile"].c_str(), args["model"].c_str(),
                      host_crc32(image.data(), image.size()), image.size());
        const std::string text = std::string("# stem, model, CRC-32, size of each image this toolchain builds\n") + line;
        if (!tools_write_file(args["write"], std::vector<uint8_t>(text.begin(), text.end()), error)) return fail(1, error);
        return 0;
    }
    for (const char *need : {"dump", "toolchain", "stem", "out", "compiler"})
        if (args[need].empty()) return fail(2, std::string("--") + need + " is required");
    const std::string stem = args["stem"];
    for (char c : stem)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return fail(2, "stem '" + stem + "' is not a name");
    if (args["flavor"] != "" && args["flavor"] != "0") return fail(2, "only flavor 0 is built");
    if (args["compiler"] != "gcc")
        return fail(4, "the translation is C++ and needs gcc; the " + args["compiler"] + " compiler cannot build it");
    const std::string gcc = args["gcc"].empty() ? "g++" : cxx_for(args["gcc"]);

    const fs::path layout = fs::path(args["toolchain"]) / "bios_layouts" / (stem + ".toml");
    std::error_code ec;
    if (!fs::is_regular_file(layout, ec))
        return fail(3, "no layout is known for " + stem + " (looked for " + layout.string() + ")");

    RecompOptions opt;
    opt.stem = "biosmod_";
    for (char c : stem) opt.stem += char(std::tolower(static_cast<unsigned char>(c)));
    opt.bios_module = true;
    RecompSource source;
    std::string error;
    if (!recomp_generate_bios(layout.string(), args["dump"], "", "", "", opt, source, error)) return fail(1, error);

    const fs::path out(args["out"]);
    const fs::path tmp = out.string() + ".tmp";
    std::vector<std::string> texts = source.units(kUnitBytes);
    texts.push_back(source.tables());
    const std::vector<std::string> common = {"-std=c++20", "-O1", "-fPIC", "-w", "-fno-exceptions", "-fvisibility=hidden",
                                             "-I" + std::string(QV_BIOS_SOURCE_DIR),
                                             "-I" + std::string(QV_BIOS_GENERATED_DIR)};
    std::vector<Compile> compiles(texts.size());
    std::vector<fs::path> made;
    std::vector<std::string> link = {gcc, "-shared", "-o", tmp.string()};
    auto clean = [&]() {
        for (const fs::path &f : made) fs::remove(f, ec);
    };
    for (size_t i = 0; i < texts.size(); i++) {
        const fs::path src = out.string() + "." + std::to_string(i) + ".cpp", obj = out.string() + "." + std::to_string(i) + ".o";
        made.push_back(src);
        made.push_back(obj);
        if (!tools_write_file(src.string(), std::vector<uint8_t>(texts[i].begin(), texts[i].end()), error)) {
            clean();
            return fail(1, error);
        }
        Compile &c = compiles[i];
        c.argv = {gcc};
        // A plain gcc driver is told the language; g++ knows it.
        if (gcc == args["gcc"] && !gcc.empty()) c.argv.insert(c.argv.end(), {"-x", "c++"});
        c.argv.insert(c.argv.end(), common.begin(), common.end());
        c.argv.insert(c.argv.end(), {"-c", "-o", obj.string(), src.string()});
        link.push_back(obj.string());
    }
    const unsigned jobs = std::max(1u, std::min<unsigned>(platform_cpu_count(), (unsigned)texts.size()));
    std::printf("quorvanix-bios: compiling %zu units of %s with %u jobs\n", texts.size(), out.string().c_str(), jobs);
    std::fflush(stdout);
    if (!run_compiles(compiles, jobs, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        clean();
        fs::remove(tmp, ec);
        return fail(1, "the compiler failed");
    }
    std::vector<Compile> linking(1);
    linking[0].argv = link;
    if (!run_compiles(linking, 1, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        clean();
        fs::remove(tmp, ec);
        return fail(1, "linking the module failed");
    }
    clean();
    fs::rename(tmp, out, ec);
    if (ec) return fail(1, "cannot place " + out.string() + ": " + ec.message());
    std::printf("quorvanix-bios: wrote %s\n", out.string().c_str());
    return 0;
}
