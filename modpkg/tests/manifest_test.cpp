// The manifest reader: one manifest per refusal message, in the order the
// checks run, and the records a valid manifest gives.
#include <gtest/gtest.h>

#include "modpkg/manager.h"
#include "modpkg/manifest.h"
#include "modpkg/toml_text.h"
#include "modpkg/tests/pkg_test_files.h"

namespace {

// Ends after the name key with a newline and opens no table, so a test can append more top-level
// keys, such as channel or source_url, straight after it. Those keys must come before kTarget: in
// TOML a key written below a [[target]] header belongs to that target, not to the package. Version
// 13 is accepted here, while the table expects 14 and 0 to be refused.
const std::string kHead = "format_version = 13\nid = \"demo.pack\"\nversion = \"1.0.0\"\nname = \"Demo\"\n";
// A manifest needs at least one target; kHead alone is refused with "package has no [[target]]
// entries". This one carries no disc_sha256, so a feature that owns a disc overlay is refused when
// combined with it. FileOverlayPayloadIsReadAndChecked therefore writes out its own target instead
// of using this one.
const std::string kTarget = "[[target]]\ngame_id = \"*\"\n";
// Declares the feature "main" that the option, patch and other tables below name as their owner.
// Appending it twice gives the duplicate feature id case. Leaving it out does not refuse the
// package: the reader then supplies an implicit feature named "legacy", which
// LegacyPackageGetsTheImplicitFeature checks.
const std::string kFeature = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
// The range 0 to 255 fills one unsigned byte exactly, and several cases depend on that. With
// encoding u8 and addend 1 the top becomes 256, with addend -1 the bottom becomes -1, and both are
// refused as not fitting. The default 3 matters too: ordered before an option whose default is 1,
// it breaks a nondecreasing constraint, because 3 is greater than 1. Changing these numbers
// changes what those cases prove.
const std::string kLives =
    "[[option]]\nfeature = \"main\"\nid = \"lives\"\nlabel = \"Lives\"\ntype = \"integer\"\nmin = 0\nmax = 255\n"
    "default = 3\n";
// Has the form the reader demands of a hash, 64 lowercase hex digits, so it gets a manifest past
// the format checks without naming real content. The same length in capital A is refused. Where a
// payload is really hashed, this value serves as the wrong digest.
const std::string kSha = std::string(64, 'a');

// Builds the same head as kHead with another version number. Prefixing kHead with a second
// format_version line would not work, since TOML forbids defining a key twice. The rest is
// appended directly, so it may begin with top-level keys as long as they stand before its first
// table header. Keep the other three keys equal to those in kHead, or version cases could start
// failing for a different reason.
std::string with_version(int v, const std::string &rest) {
    return "format_version = " + std::to_string(v) + "\nid = \"demo.pack\"\nversion = \"1.0.0\"\nname = \"Demo\"\n" + rest;
}

// The message of a refused manifest without its "<path>: " prefix, or
// "OK" when the manifest parses.
std::string message_of(const std::string &text, PackageManifest *out = nullptr) {
    // Parsing goes into a local record, so the caller's manifest stays untouched when the text is
    // refused.
    PackageManifest m;
    std::string error;
    // The folder need not exist, because the text is handed over directly. The path still matters:
    // it prefixes the messages, gives the manifest its directory, and is the base for package
    // files. That is why an overlay naming missing.bin reports "cannot open
    // /nonexistent/pkg/missing.bin".
    const std::filesystem::path path = "/nonexistent/pkg/manifest.toml";
    if (pkg_manifest_parse_text(text, path, m, error)) {
        // The whole record is assigned, so a caller can reuse one manifest for several parses
        // without records from the previous one remaining. With the default null pointer the
        // caller gets just the verdict.
        if (out) *out = m;
        // A refusal comes back as its message and success as this word, so one string comparison
        // covers both outcomes. None of the expected messages equals "OK".
        return "OK";
    }
    const std::string prefix = path.string() + ": ";
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a starts-with test. A path that appears later in the message is left alone. A message
    // without the prefix is returned whole, as happens with the UTF-8 refusal, which names the
    // path at its end.
    return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
}

}  // namespace

// A manifest may break several rules, and the first check to fail decides the message, so a case
// must satisfy the checks that run before its own. Option cases work on small numbers: with min 0,
// max 10 and step 3 the selectable values are 0, 3, 6 and 9, so a default of 10 is refused. With
// step 5 they are 0, 5 and 10, so an equality condition on 3 could not hold and is refused, though
// 3 lies inside the bounds.
TEST(PkgManifest, EachCheckRefusesWithItsMessage) {
    // Version-gated keys are tried with the number just below the one they need: vsync needs 11
    // and is tried at 10, replace_from needs 2 and is tried at 1. This pins the exact threshold,
    // not merely that some old version is refused. The companion cases for bad values use kHead,
    // so the gate is already passed and the value check gives the message, as with vsync = "on". A
    // new gated key needs both kinds of case.
    struct Case {
        // Range cases sit close to their limits. Three bytes at disc_raw offset 2350 end at 2353,
        // past a 2352-byte sector; three at disc_user offset 2046 end at 2049, past 2048. Five
        // bytes at 0xFFFFFFFC end beyond the 32-bit space. Offset 0x80000000000 divided by 2048
        // gives sector 2^32. In a 100-byte resource, a slice of 51 bytes from 50 ends at 101 and
        // is refused, while 50 bytes from 50 passes and reaches the hash check.
        std::string text;
        // The full text after the path prefix, compared exactly, so rewording a message in the
        // reader means changing it here too. Some texts break two rules and so record which is
        // checked first. An overlay with an extra when_feature key reports that key, although its
        // target also lacks disc_sha256. The next case drops the extra key and gets the
        // disc_sha256 message. Moving a check in the reader can therefore fail cases whose own
        // rule did not change.
        std::string message;
    } cases[] = {
        {with_version(0, kTarget), "unsupported format_version"},
        {with_version(14, kTarget), "unsupported format_version"},
        // Read-time checks come before the format_version range.
        {with_version(0, "author_link = [{name = \"\", url = \"https://x\"}]\n" + kTarget),
         "empty or duplicate author link name"},
        {kHead + "author_link = [{name = \"a\", url = \"https://x\"}, {name = \"a\", url = \"https://y\"}]\n" + kTarget,
         "empty or duplicate author link name"},
        {kHead + "author_link = [{name = \"a\", url = \"ftp://x\"}]\n" + kTarget, "author link URL must use http or https"},
        {kHead + "source_url = \"ftp://x\"\n" + kTarget, "source URL must use http or https"},
        {with_version(0, "channel = \"beta\"\n" + kTarget), "channel must be stable, experimental or developer"},
        {"format_version = 13\nid = \"Demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n" + kTarget, "invalid package id"},
        {"format_version = 13\nid = \"demo\"\nversion = \"1.0\"\nname = \"Demo\"\n" + kTarget, "invalid semantic version"},
        {"format_version = 13\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"\"\n" + kTarget, "package name is empty"},
        {kHead + "resolver = \"Builtin:x\"\n" + kTarget, "resolver must be declarative or builtin:<id>"},
        {kHead + "resolver = \"declarative \"\n" + kTarget, "resolver must be declarative or builtin:<id>"},
        {kHead + "save_compatibility = \"private\"\n" + kTarget, "save_compatibility must be shared or isolated"},
        {with_version(8, "prepare = \"maker\"\n" + kTarget),
         "media preparation requires format_version 9 and a valid provider id"},
        {kHead + "[[target]]\ngame_id = \"\"\n" + kTarget, "target game_id is empty"},
        {kHead, "package has no [[target]] entries"},
        {kHead + kTarget + "[[dependency]]\nid = \"Bad\"\n", "invalid dependency id"},
        {kHead + "conflicts = [\"ok\", \"Bad\"]\n" + kTarget, "invalid conflict id"},
        {with_version(10, kTarget + "[[feature]]\nid = \"f\"\nname = \"F\"\nvsync = \"off\"\n"),
         "feature vsync requires format_version 11"},
        {kHead + kTarget + "[[feature]]\nid = \"f\"\nname = \"F\"\nvsync = \"on\"\n", "feature vsync must be \"off\""},
        {with_version(5, kTarget + "[[feature]]\nid = \"f\"\nname = \"F\"\nchannel = \"stable\"\n"),
         "per-feature channel requires format_version 6"},
        {kHead + kTarget + kFeature + kFeature, "invalid or duplicate feature id"},
        {kHead + kTarget + "[[feature]]\nid = \"f\"\nname = \"\"\n", "feature name is empty"},
        {kHead + "feature = []\n" + kTarget, "package has no [[feature]] entries"},
        {kHead + kTarget + kFeature +
             "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
             "default = 0\nslider = true\ndisplay_divisor = 500\n",
         "display_divisor must be a power of ten from 1 to 1000000"},
        {with_version(12, kTarget + kFeature +
                              "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\n"
                              "max = 9\ndefault = 0\nslider = true\ndisplay_divisor = 1\n"),
         "display_divisor requires a format-13 integer slider"},
        {with_version(11, kTarget + kFeature +
                              "[[option]]\nfeature = \"nope\"\nid = \"o\"\nlabel = \"O\"\ntype = \"binding\"\n"
                              "default = \"none\"\n"),
         "binding/slider options require format_version 12"},
        {kHead + kTarget + kFeature +
             "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\nslider = true\n",
         "slider requires an integer option"},
        {kHead + kTarget + kFeature +
             "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\nallow_wheel = true\n",
         "allow_wheel requires a binding option"},
        {kHead + kTarget + kFeature + "[[option]]\nfeature = \"x\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n",
         "option references unknown feature"},
        {kHead + kTarget + kFeature + kLives + kLives, "invalid or duplicate option id"},
        {kHead + kTarget + kFeature +
             "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = \"yes\"\n",
         "boolean default must be true or false"},
        {kHead + kTarget + kFeature +
             "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = 1\n",
         "boolean default must be true or false"},
        {kHead + kTarget + kFeature +
             "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"c\"\n"
             "choice = [{value = \"a\", label = \"A\"}]\n",
         "choice default is not declared"},
        {kHead + kTarget + kFeature +
             "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"decimal\"\nmin = 0\nmax = 2\n"
             "default = \"2.5\"\n",
         "invalid decimal bounds/default"},
        {kHead + kTarget + kFeature +
             "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"binding\"\ndefault = \"wheel:up\"\n",
         "invalid input binding default"},
        {kHead + kTarget + kFeature +
             "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 10\n"
             "step = 3\ndefault = 10\n",
         "invalid integer bounds/default"},
        {kHead + kTarget + kFeature + "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"color\"\n",
         "unknown option type"},
        {kHead + kTarget + kFeature +
             "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndisabled_by = \"o\"\n",
         "option disabled_by references itself"},
        {kHead + kTarget + kFeature + kLives +
             "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndisabled_by = \"lives\"\n",
         "option disabled_by must name a boolean option in the same feature"},
        {with_version(4, kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n"),
         "resources require format_version 5"},
        {with_version(9, kTarget + kFeature + kLives +
                             "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nwhen_option = \"lives\"\n"
                             "when_value = \"3\"\n"),
         "conditional resources require format_version 10"},
        {with_version(7, kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n"
                                              "format = \"psx-disc\"\n"),
         "verified media requires format_version 8"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"file\"\n"
                                      "size = 536870913\nsha256 = \"" + kSha + "\"\n",
         "invalid verified media identity or format"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"directory\"\n"
                                      "size = 5\nsha256 = \"" + kSha + "\"\n",
         "invalid verified media identity or format"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"../x\"\n",
         "resource default must be a safe package-relative file or folder"},
        {with_version(8, kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nhidden = true\n"),
         "source bindings require format_version 9"},
        {kHead + "prepare = \"maker\"\n" + kTarget + kFeature +
             "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nshared_source = \"k\"\n",
         "shared_source requires an input resource and valid id"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\ninput_only = true\n",
         "source inputs require a trusted preparer"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"x\"\nid = \"r\"\nlabel = \"R\"\n",
         "resource references unknown feature"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"R\"\nlabel = \"R\"\n",
         "invalid or duplicate resource id"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"\"\n",
         "resource label is empty"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"zip\"\n",
         "unsupported resource format"},
        {with_version(2, kTarget + kFeature + "[[constraint]]\nfeature = \"main\"\nkind = \"x\"\n"),
         "constraints require format_version 3"},
        {kHead + kTarget + kFeature + "[[constraint]]\nfeature = \"x\"\nkind = \"x\"\n",
         "constraint references unknown feature"},
        {kHead + kTarget + kFeature + kLives +
             "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"up\"\noptions = []\n",
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {kHead + kTarget + kFeature + kLives +
             "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
             "options = [\"lives\"]\n",
         "ordered_integer requires at least two options"},
        {kHead + kTarget + kFeature + kLives +
             "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
             "options = [\"lives\", \"nope\"]\n",
         "ordered_integer must reference same-feature integer options"},
        {kHead + kTarget + kFeature + kLives +
             "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
             "options = [\"lives\", \"lives\"]\n",
         "ordered_integer contains a duplicate option"},
        {kHead + kTarget + kFeature + kLives +
             "[[option]]\nfeature = \"main\"\nid = \"max\"\nlabel = \"Most\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
             "default = 1\n"
             "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
             "options = [\"lives\", \"max\"]\n",
         "constraint defaults are invalid: Lives must be less than or equal to Most"},
        {kHead + kTarget + kFeature + "[[constraint]]\nfeature = \"main\"\nkind = \"needs\"\n", "unknown constraint kind"},
        {with_version(3, kTarget + kFeature + "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\n"),
         "requires_feature constraints require format_version 4"},
        {kHead + kTarget + kFeature +
             "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"x\"\n",
         "requires_feature references unknown feature"},
        {kHead + kTarget + kFeature +
             "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"main\"\n"
             "requires_option = \"lives\"\n",
         "requires_feature option constraint requires both requires_option and requires_value"},
        {kHead + kTarget + kFeature +
             "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"main\"\n"
             "requires_option = \"x\"\nrequires_value = \"1\"\n",
         "requires_feature references unknown option"},
        {kHead + kTarget + kFeature + kLives +
             "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"main\"\n"
             "requires_option = \"lives\"\nrequires_value = \"300\"\n",
         "requires_feature references invalid option value"},
        {kHead + kTarget + "[[requirement]]\nfeature = \"legacy\"\npackage = \"p\"\nrequires_feature = \"f\"\n",
         "requirements require explicit [[feature]] ownership"},
        {with_version(6, kTarget + kFeature + "[[requirement]]\nfeature = \"main\"\n"),
         "requirements require format_version 7"},
        {kHead + kTarget + kFeature + "[[requirement]]\nfeature = \"main\"\nextra = 1\n",
         "requirement has unknown field: extra"},
        {kHead + kTarget + kFeature + "[[requirement]]\nfeature = \"x\"\n", "requirement references unknown feature"},
        {kHead + kTarget + kFeature + "[[requirement]]\nfeature = \"main\"\npackage = \"P\"\nrequires_feature = \"f\"\n",
         "requirement references an invalid id"},
        {kHead + kTarget + kFeature +
             "[[requirement]]\nfeature = \"main\"\npackage = \"demo.pack\"\nrequires_feature = \"f\"\n",
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {kHead + kTarget + kFeature +
             "[[requirement]]\nfeature = \"main\"\npackage = \"p\"\nrequires_feature = \"f\"\nversion = \"\"\n",
         "requirement version is empty"},
        {kHead + kTarget + kFeature + kLives +
             "[[requirement]]\nfeature = \"main\"\npackage = \"p\"\nrequires_feature = \"f\"\nwhen_option = \"lives\"\n",
         "requirement condition requires both when_option and when_value"},
        {kHead + kTarget + kFeature + "[[patch]]\nfeature = \"x\"\ntarget = \"main_exe\"\n",
         "patch references unknown feature"},
        {kHead + kTarget + kFeature + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = -1\n",
         "patch address is negative"},
        {kHead + kTarget + kFeature + "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = -1\n",
         "patch offset is negative"},
        {kHead + kTarget + kFeature + "[[patch]]\nfeature = \"main\"\ntarget = \"DISC\"\n",
         "patch target must be main_exe, disc_raw, or disc_user"},
        {kHead + kTarget + kFeature + "[[patch]]\nfeature = \"main\"\ntarget = \"disc\"\noffset = 0\nexpected = \"abc\"\n",
         "patch expected must be non-empty hex"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
             "fields = []\n",
         "patch requires exactly one of replace, replace_from, or fields"},
        {kHead + kTarget + kFeature +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"0102\"\n",
         "patch expected/replace must be equal-length non-empty hex"},
        {with_version(1, kTarget + kFeature + kLives +
                             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                             "replace_from = {option = \"lives\", encoding = \"u8\"}\n"),
         "replace_from requires format_version 2"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
             "replace_from = {option = \"lives\", encoding = \"u8\", scale = 2}\n",
         "replace_from has unknown field: scale"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
             "replace_from = {option = \"lives\", encoding = \"u8\", offset = -1}\n",
         "replace_from offset must not be negative"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
             "replace_from = {option = \"lives\", encoding = \"u24\"}\n",
         "replace_from encoding is unsupported"},
        {with_version(2, kTarget + kFeature + kLives +
                             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                             "replace_from = {option = \"lives\", encoding = \"u8\", omit_when_default = true}\n"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
             "replace_from = {option = \"nope\", encoding = \"u8\"}\n",
         "replace_from must reference a same-feature integer option"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
             "replace_from = {option = \"lives\", encoding = \"u16le\"}\n",
         "replace_from value exceeds expected byte range"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
             "replace_from = {option = \"lives\", encoding = \"u8\", addend = 1}\n",
         "replace_from option range/addend does not fit encoding"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 2\nexpected = \"3412083c78560835\"\n"
             "replace_from = {option = \"lives\", encoding = \"mips_lui_ori_u32\"}\n",
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
         "addend"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 4\nexpected = \"3412083c78560935\"\n"
             "replace_from = {option = \"lives\", encoding = \"mips_lui_ori_u32\"}\n",
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {with_version(3, kTarget + kFeature + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
                                              "expected = \"00\"\nfields = []\n"),
         "sparse patch fields require format_version 4"},
        {kHead + kTarget + kFeature +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = []\n",
         "sparse patch fields must not be empty"},
        {kHead + kTarget + kFeature + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
                                      "expected = \"00\"\nfields = [{replace = \"01\", width = 1}]\n",
         "sparse patch field has unknown field: width"},
        {kHead + kTarget + kFeature + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
                                      "expected = \"00\"\nfields = [{offset = -1, replace = \"01\"}]\n",
         "sparse patch field offset must not be negative"},
        {kHead + kTarget + kFeature + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
                                      "expected = \"00\"\nfields = [{replace = \"01\", option = \"lives\"}]\n",
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {kHead + kTarget + kFeature + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
                                      "expected = \"00\"\nfields = [{replace = \"\"}]\n",
         "sparse patch literal field must be non-empty hex"},
        {kHead + kTarget + kFeature + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
                                      "expected = \"00\"\nfields = [{option = \"lives\"}]\n",
         "sparse dynamic field requires option and encoding"},
        {kHead + kTarget + kFeature + kLives + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
                                               "expected = \"00\"\nfields = [{option = \"lives\", encoding = \"u7\"}]\n",
         "sparse dynamic field encoding is unsupported"},
        {kHead + kTarget + kFeature + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
                                      "expected = \"00\"\nfields = [{option = \"lives\", encoding = \"u8\"}]\n",
         "sparse dynamic field must reference a same-feature integer option"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
             "fields = [{option = \"lives\", encoding = \"u8\", addend = -1}]\n",
         "sparse dynamic field option range/addend does not fit encoding"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 2\nexpected = \"3412083c78560835\"\n"
             "fields = [{option = \"lives\", encoding = \"mips_lui_ori_u32\"}]\n",
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {kHead + kTarget + kFeature + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
                                      "expected = \"00\"\nfields = [{offset = 1, replace = \"01\"}]\n",
         "sparse patch field exceeds expected guard"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"3412083c78560835\"\n"
             "fields = [{option = \"lives\", encoding = \"mips_lui_ori_u32\"}, {offset = 5, replace = \"00\"}]\n",
         "sparse patch fields overlap"},
        {kHead + kTarget + kFeature +
             "[[patch]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 2350\nexpected = \"000000\"\n"
             "replace = \"010101\"\n",
         "disc patch may not cross a sector boundary"},
        {kHead + kTarget + kFeature +
             "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 2046\nexpected = \"000000\"\n"
             "replace = \"010101\"\n",
         "disc patch may not cross a sector boundary"},
        {kHead + kTarget + kFeature +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"0000000000\"\n"
             "replace = \"0101010101\"\n",
         "main_exe patch exceeds 32-bit guest address space"},
        {kHead + kTarget + kFeature +
             "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0x80000000000\nexpected = \"00\"\n"
             "replace = \"01\"\n",
         "disc patch LBA exceeds runtime index range"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
             "when_option = \"lives\"\nwhen_value = \"3\"\nwhen = {lives = \"4\"}\n",
         "patch has conflicting conditions for lives"},
        {kHead + kTarget + kFeature +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
             "when = {speed = \"4\"}\n",
         "patch references unknown option"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
             "when = {lives = \"03\"}\n",
         "patch condition has invalid option value"},
        {with_version(3, kTarget + kFeature + kLives +
                             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                             "replace = \"01\"\nwhen_integer = {option = \"lives\", op = \"eq\", value = 1}\n"),
         "when_integer requires format_version 4"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
             "when_integer = {option = \"lives\", op = \"eq\", value = 1, extra = 2}\n",
         "when_integer has unknown field: extra"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
             "when_integer = {option = \"lives\", op = \"approx\", value = 1}\n",
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {kHead + kTarget + kFeature +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
             "when_integer = {option = \"lives\", op = \"eq\", value = 1}\n",
         "when_integer must reference a same-feature integer option"},
        {kHead + kTarget + kFeature + kLives +
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
             "when_integer = {option = \"lives\", op = \"lt\", value = 256}\n",
         "when_integer value is outside option bounds"},
        {kHead + kTarget + kFeature +
             "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 5\n"
             "default = 0\n"
             "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
             "when_integer = {option = \"n\", op = \"eq\", value = 3}\n",
         "when_integer equality value is not selectable"},
        {kHead + kTarget + "[[overlay]]\nfeature = \"legacy\"\n", "disc overlays require explicit [[feature]] ownership"},
        {kHead + kTarget + kFeature + "[[overlay]]\nfeature = \"x\"\n", "overlay references unknown feature"},
        {kHead + kTarget + kFeature + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc\"\n",
         "overlay target must be disc_raw or disc_user"},
        {kHead + kTarget + kFeature + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = -2\n",
         "overlay offset is negative"},
        {kHead + kTarget + kFeature + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\n",
         "overlay requires exactly one file or resource"},
        {kHead + kTarget + kFeature + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"../x\"\n",
         "overlay file path is unsafe"},
        {with_version(9, kTarget + kFeature + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\n"
                                              "resource = \"r\"\n"),
         "resource overlays require format_version 10"},
        {kHead + kTarget + kFeature + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n",
         "overlay requires a verified same-feature file resource"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nsize = 100\nsha256 = \"" +
             kSha + "\"\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n"
                    "resource_offset = 50\nsize = 51\n",
         "overlay resource slice is out of bounds"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nsize = 100\nsha256 = \"" +
             kSha + "\"\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n"
                    "resource_offset = 50\nsize = 50\nsha256 = \"" + std::string(64, 'A') + "\"\n",
         "overlay hashes must be lowercase SHA-256"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nsize = 100\nsha256 = \"" +
             kSha + "\"\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n"
                    "resource_offset = 50\nsize = 50\nsha256 = \"" + kSha + "\"\n",
         "resource overlay requires expected_sha256"},
        {kHead + kTarget + kFeature + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\n"
                                      "file = \"missing.bin\"\nsha256 = \"" + kSha + "\"\n",
         "cannot open /nonexistent/pkg/missing.bin"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nsize = 100\nsha256 = \"" +
             kSha + "\"\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0x7FFFFFFFFFFFFFF0\nresource = \"r\"\n"
                    "size = 100\nsha256 = \"" + kSha + "\"\nexpected_sha256 = \"" + kSha + "\"\n",
         "overlay range overflows"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nsize = 100\nsha256 = \"" +
             kSha + "\"\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n"
                    "size = 100\nsha256 = \"" + kSha + "\"\nexpected_sha256 = \"" + kSha + "\"\n"
                    "when_feature = {package = \"p\", feature = \"f\", enabled = true, extra = 1}\n",
         "overlay when_feature has unknown field: extra"},
        {kHead + kTarget + kFeature + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nsize = 100\nsha256 = \"" +
             kSha + "\"\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n"
                    "size = 100\nsha256 = \"" + kSha + "\"\nexpected_sha256 = \"" + kSha + "\"\n",
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {kHead + kTarget + "[[plugin]]\nfeature = \"legacy\"\n", "plugins require explicit [[feature]] ownership"},
        {with_version(4, kTarget + kFeature + "[[plugin]]\nfeature = \"main\"\n"), "plugins require format_version 5"},
        {kHead + kTarget + kFeature + "[[plugin]]\nfeature = \"x\"\n", "plugin references unknown feature"},
        {kHead + kTarget + kFeature + "[[plugin]]\nfeature = \"main\"\nid = \"Bad\"\n", "invalid plugin id"},
        {kHead + kTarget + kFeature + "[[plugin]]\nfeature = \"main\"\nid = \"p\"\nnetplay = \"all\"\n",
         "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
        {with_version(10, kTarget + kFeature + "[[plugin]]\nfeature = \"main\"\nid = \"p\"\nnetplay = \"host_only\"\n"),
         "plugin netplay = \"host_only\" requires format_version 11"},
        {kHead + kTarget + kFeature + "[[derived_disc]]\npatch = \"x\"\n",
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {kHead + kTarget + "[[derived_disc]]\nkind = \"bsdiff\"\npatch = \"x\"\npatch_sha256 = \"" + kSha +
             "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n",
         "derived_disc kind must be vcdiff"},
        {kHead + kTarget + "[[derived_disc]]\npatch = \"/x\"\npatch_sha256 = \"" + kSha + "\"\noutput_size = 1\n"
                                                "output_sha256 = \"" + kSha + "\"\n",
         "derived_disc patch path is unsafe"},
        {kHead + kTarget + "[[derived_disc]]\npatch = \"x\"\npatch_sha256 = \"x\"\noutput_size = 1\noutput_sha256 = \"" +
             kSha + "\"\n",
         "derived_disc hashes must be lowercase SHA-256"},
        {kHead + kTarget + "[[derived_disc]]\npatch = \"x\"\npatch_sha256 = \"" + kSha + "\"\noutput_size = 0\n"
                                               "output_sha256 = \"" + kSha + "\"\n",
         "derived_disc output_size must be positive"},
        {kHead + kTarget + "[[derived_disc]]\npatch = \"sub/../d.vcdiff\"\npatch_sha256 = \"" + kSha +
             "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n",
         "derived_disc patch asset is missing: sub/../d.vcdiff"},
        {kHead + kTarget + kFeature + "[[plugin]]\nfeature = \"main\"\nid = \"p\"\nnetplay = \"host_only\"\n"
                                      "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                      "replace = \"01\"\n",
         "feature main: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, so one changed
    // check shows its full effect in a single run. The manifest text is printed with a failure
    // because the cases have no names. If a rule stops being enforced, its case yields "OK" or the
    // message of a later check, and both differ from the expected text.
    for (const Case &c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

// The accepting counterpart of the table: it leaves optional keys out or gives them in unusual
// forms, then checks what the reader fills in. The host_only plugin belongs to "solo", which owns
// just a resource besides it, while the patches belong to "main". Putting a patch under "solo"
// would have the manifest refused, since a feature with a host_only plugin may not contribute
// patches.
TEST(PkgManifest, ValidManifestGivesItsRecords) {
    PackageManifest m;
    // The third patch covers two bytes from offset 2350 and so ends at 2352, exactly on the raw
    // sector boundary; the table shows that one byte more is refused. The first and third patches
    // give no order and the second gives 9, so both the default and the explicit value can be
    // checked. The source_url and prepare keys stand before kTarget to remain package keys.
    std::string text = kHead + "source_url = \"http://example.org\"\nprepare = 5\n" + kTarget + kFeature + kLives +
                       "[[dependency]]\nid = \"base\"\n"
                       "[[plugin]]\nfeature = \"solo\"\nid = \"p\"\nnetplay = \"host_only\"\n"
                       "[[feature]]\nid = \"solo\"\nname = \"Solo\"\n"
                       "[[resource]]\nfeature = \"solo\"\nid = \"r\"\nlabel = \"R\"\n"
                       "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                       "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 1\nexpected = \"00\"\nreplace = \"01\"\n"
                       "order = 9\n"
                       "[[patch]]\nfeature = \"main\"\ntarget = \"disc\"\noffset = 2350\nexpected = \"0000\"\nreplace = \"0101\"\n";
    // [[plugin]] before [[feature]] in the text changes nothing: TOML keys are
    // read section by section in the fixed order.
    ASSERT_EQ(message_of(text, &m), "OK");
    // The text gives a source_url and no name for it, so this label comes from the reader.
    EXPECT_EQ(m.source_name, "Project page");
    EXPECT_EQ(m.prepare, "");  // defaulted: another type counts as absent
    // The dependency gives just an id, and the reader records "*" for the version it leaves out.
    EXPECT_EQ(m.dependencies[0].version, "*");
    // ASSERT stops the test here if the count is wrong. The next lines index the vector, and
    // reading past its end would be undefined behaviour instead of a clean failure.
    ASSERT_EQ(m.features.size(), 2u);
    // "main" owns no plugin, so the flag set by the plugin of "solo" must not spill over to it.
    EXPECT_FALSE(m.features[0].host_only);
    // No key in the feature's own table sets this. The reader derives it from the plugin that
    // names "solo" as its feature and declares netplay = "host_only", even though that plugin's
    // table comes earlier in the text.
    EXPECT_TRUE(m.features[1].host_only);
    // Guards the indexing below, as with the features.
    ASSERT_EQ(m.patches.size(), 3u);
    // With no order key, a patch gets its position in the list: this is the third one, so index 2.
    EXPECT_EQ(m.patches[2].order, 2);
    // An explicit order is kept as written. It does not move the patch either: this one stays at
    // index 1 with order 9, ahead of a patch with order 2. The list is in text order, so code that
    // needs patches by order cannot rely on their positions here.
    EXPECT_EQ(m.patches[1].order, 9);
    // The manifest wrote the short name "disc", which the reader turns into the disc_raw target.
    // Code that uses the record compares against this constant and need not know the short
    // spelling.
    EXPECT_EQ(m.patches[2].target, pkg_target_disc_raw);
    // The manifest has the TOML integer 3, but the record holds text. Defaults of different option
    // types thus share one string field, and a reader of that field has to convert it back for an
    // integer option.
    EXPECT_EQ(m.options[0].default_value, "3");
    // The folder that holds the manifest, without the file name. It is taken from the path given
    // to the parser, and the folder does not have to exist for a manifest that names no package
    // files.
    EXPECT_EQ(m.directory, std::filesystem::path("/nonexistent/pkg"));
}

// Two spellings are accepted for a boolean default, and both must end as the same text, so later
// code has one form to compare with. Nothing else counts as a boolean: the table expects the
// string "yes" and the integer 1 to be refused.
TEST(PkgManifest, BooleanDefaultReadsTheSameAsTextOrAsATomlBoolean) {
    struct Case {
        // TOML source inserted as it stands after "default = ". The entries with escaped quotes
        // therefore produce a TOML string, and those without produce a TOML boolean. For example,
        // \"true\" here becomes default = "true" in the manifest.
        const char *value;
        // The stored text, without quotes in both spellings.
        const char *expected;
    } cases[] = {{"true", "true"}, {"false", "false"}, {"\"true\"", "true"}, {"\"false\"", "false"}};
    for (const Case &c : cases) {
        // Declared inside the loop, so each case starts with an empty record and cannot pass on
        // the option left by the case before it.
        PackageManifest m;
        const std::string text = kHead + kTarget + kFeature +
                                 "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"
                                 "default = " + c.value + "\n";
        // Returns from the whole test at the first refused spelling, because options[0] would not
        // exist to be read on the next line. The value is printed to show which case stopped it.
        ASSERT_EQ(message_of(text, &m), "OK") << c.value;
        EXPECT_EQ(m.options[0].default_value, c.expected) << c.value;
    }
}

// A package without a [[feature]] table is still accepted, and its records are given to one
// feature made by the reader. Leaving the table out differs from writing feature = [], which the
// table expects to be refused with "package has no [[feature]] entries". Requirements, overlays
// and plugins are refused in such a package even if they name "legacy", since they need an
// explicit feature.
TEST(PkgManifest, LegacyPackageGetsTheImplicitFeature) {
    PackageManifest m;
    // The option names a feature that is declared nowhere. With explicit features this would give
    // "option references unknown feature"; here the name is overridden and the manifest is
    // accepted.
    std::string text = kHead + "author = \"Me\"\n" + kTarget +
                       "[[option]]\nfeature = \"ignored\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n";
    ASSERT_EQ(message_of(text, &m), "OK");
    // Exactly one feature is made, and features[0] is read below, so a wrong count has to stop the
    // test.
    ASSERT_EQ(m.features.size(), 1u);
    // A fixed id, not one derived from the package id "demo.pack".
    EXPECT_EQ(m.features[0].id, "legacy");
    // Tells this feature apart from one an author declared, which the id alone could not do if a
    // package declared its own "legacy".
    EXPECT_TRUE(m.features[0].implicit);
    // Taken from the package name, as there is no feature table to supply one.
    EXPECT_EQ(m.features[0].name, "Demo");
    // Also copied from the package, so code that shows a feature's author needs no special path
    // for these packages.
    EXPECT_EQ(m.features[0].author, "Me");
    // The written value "ignored" was replaced by the id of the implicit feature. Without that the
    // option would refer to a feature that is not in the list.
    EXPECT_EQ(m.options[0].feature, "legacy");
    // author of another type is a toml11 error, not a silent default.
    EXPECT_NE(message_of(kHead + "author = 5\n" + kTarget), "OK");
}

// One manifest body is parsed three times against real files: with the right digest, with a wrong
// one, and with the right digest but a payload that lies outside the package. The steps share the
// folder and build on each other, so their order matters. The successful parse comes first to show
// that the body itself is valid, which lets the two refusals be put down to the payload.
TEST(PkgManifest, FileOverlayPayloadIsReadAndChecked) {
    PkgTempDir dir;
    // The package sits in a "pkg" subfolder rather than at the top of the temporary folder. That
    // leaves room beside it for outside.bin, a file that is near the package but not within it.
    pkg_write(dir.path / "pkg" / "data.bin", "hello");
    // Computed from the same five bytes that were written to data.bin, so the digest and the
    // payload agree by construction.
    std::string sha = host_sha256_text("hello", 5);
    // The text breaks off inside the quoted sha256 value on purpose. Each write below adds a
    // digest, the closing quote and a newline, so the manifests differ in the digest alone. The
    // target is spelled out with a disc_sha256 because a feature's disc overlay is refused without
    // one on every target.
    std::string body = kHead + "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + kSha + "\"\n" + kFeature +
                       "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 16\nfile = \"data.bin\"\n"
                       "sha256 = \"";
    pkg_write(dir.path / "pkg" / "manifest.toml", body + sha + "\"\n");
    PackageManifest m;
    std::string error;
    // This entry point takes the path of a file on disk, unlike the one behind message_of, which
    // is handed the text. ASSERT is used because overlays[0] is read next.
    ASSERT_TRUE(pkg_manifest_parse(dir.path / "pkg" / "manifest.toml", m, error)) << error;
    // The manifest gives no size for the overlay. The value comes from the payload file, whose
    // content "hello" is five bytes long.
    EXPECT_EQ(m.overlays[0].size, 5);
    // The digest is well formed, so it passes the format check and can be refused just by
    // comparing it with the hash of the file's content.
    pkg_write(dir.path / "pkg" / "manifest.toml", body + kSha + "\"\n");
    EXPECT_FALSE(pkg_manifest_parse(dir.path / "pkg" / "manifest.toml", m, error));
    // Searches for a part of the message because the error also carries text such as the manifest
    // path, which changes with the temporary folder. The table can compare whole messages since
    // message_of removes that prefix.
    EXPECT_NE(error.find("overlay payload checksum failed"), std::string::npos) << error;
    // A payload reached through a link that leaves the package folder.
    pkg_write(dir.path / "outside.bin", "hello");
    // The old file has to go first: create_symlink does not replace an existing path, and this
    // overload would throw.
    std::filesystem::remove(dir.path / "pkg" / "data.bin");
    // The link itself lies in the package folder under the expected name, so a check of the
    // written path "data.bin" finds nothing wrong. The reader has to look at where the path really
    // leads.
    std::filesystem::create_symlink(dir.path / "outside.bin", dir.path / "pkg" / "data.bin");
    // Puts the right digest back, since the previous step left the wrong one in the file. The
    // linked file has the same content "hello", so the checksum would match and the location
    // remains as the one reason to refuse.
    pkg_write(dir.path / "pkg" / "manifest.toml", body + sha + "\"\n");
    EXPECT_FALSE(pkg_manifest_parse(dir.path / "pkg" / "manifest.toml", m, error));
    // Checking the message and not just the failure shows that the refusal is about the link's
    // destination. A checksum or open error would also make the parse return false.
    EXPECT_NE(error.find("package file leaves the package folder"), std::string::npos) << error;
}

// Covers both results of the strip call. A developer feature beside an ordinary one is removed
// together with its records and the call returns true; a package that is itself on the developer
// channel makes it return false. Callers have to look at the result before using the manifest.
TEST(PkgManifest, StripsDeveloperFeatures) {
    PackageManifest m;
    // Both features own one option, so the test can tell removing the developer feature's option
    // from removing none or both.
    std::string text = kHead + kTarget + kFeature + kLives +
                       "[[feature]]\nid = \"dev\"\nname = \"Dev\"\nchannel = \"developer\"\n"
                       "[[option]]\nfeature = \"dev\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n";
    ASSERT_EQ(message_of(text, &m), "OK");
    // The manifest is changed in place: m is the input and also holds the reduced result examined
    // below.
    EXPECT_TRUE(pkg_manifest_strip_developer_features(m));
    ASSERT_EQ(m.features.size(), 1u);
    // The option of "dev" has to leave with its feature; otherwise it would name a feature that is
    // no longer in the list.
    ASSERT_EQ(m.options.size(), 1u);
    // The count alone would also be right if the wrong option had been dropped, so the survivor is
    // checked by id.
    EXPECT_EQ(m.options[0].id, "lives");
    // Here the channel stands at package level, before kTarget, and the feature has no channel of
    // its own. message_of assigns the whole record on success, so the stripped manifest from the
    // first half has no part in this one.
    ASSERT_EQ(message_of(kHead + "channel = \"developer\"\n" + kTarget + kFeature, &m), "OK");
    EXPECT_FALSE(pkg_manifest_strip_developer_features(m));
}

// Bytes that are not UTF-8 have to be caught before the TOML library sees the text, so the check
// must stay ahead of the parse call. The test covers the two places that read such text, the
// package manifest and the saved state file, and adds very deep nesting, which is well-formed
// UTF-8 and needs a limit of its own.
TEST(PkgManifest, InvalidUtf8IsRefusedBeforeTheTomlReader) {
    // Found by fuzzing: toml11 reads past its buffer on these.
    const std::string manifest("\x27\x20\x65\x72\x73\x69\x6f\x6e\x42\x75\x69\x6c\x23\x20\x45\x78\x61\x6d\x70\x6c\x65\x3a\xff\xff\xff\xff\xff\xff\xff\xff\x20\x61\x20\x67\x75\x61\x72\x64\x65\x64\x20\x70\x61\x74\x63\x68\x20\x6f\x66\x20\x74\x68\x65\x20\x64\x65\x6d\x6f\x27\x73\x20\x65\x78\x65\x63\x75\x74\x61\x62\x6c\x65\x2e\x20\x54\x68\x65\x20\x74\x69\x74\x6c\x65\x20\x73\x6e\x65\x72\x63\x65\x27\x73\x0a\x23\x20\x63\x6f\x6e\x74\x72\x6f\x6c\x20\x72\x69\x6e\x65\x20\x6e\x61\x6d\x65\x73\x74\x2d\x69\x6e\x3a\x20\x74\x20\x68", 121);
    // The byte ff does not occur in valid UTF-8, so the text is refused for its encoding. The
    // explicit length given with the literal must match its number of bytes. This message starts
    // with "[error]" and has the path at its end, so message_of finds no prefix to remove and the
    // whole text is compared.
    EXPECT_EQ(message_of(manifest), "[error] the file is not UTF-8 text: /nonexistent/pkg/manifest.toml");
    PkgTempDir dir;
    // The byte a6 follows a plain quote character. In UTF-8 it may appear just as a continuation
    // of a multi-byte character, so it is invalid there. The file is named state.toml because
    // pkg_state_load is given the folder, not a file path.
    pkg_write(dir.path / "state.toml", std::string("\x66\x6f\x72\x69\x6e\x20\x3d\x20\x27\xa6\x6f\x72\x69\x6e\x20\x3d\x20\x27\xa6\x0a\x03\x31\x0a\x0a\x03\x31\x0a\x6e\x20\x22\x21\x3d", 32));
    PackageManager m;
    std::string error;
    // A damaged state file is reported through the return value and the error text. The load must
    // neither crash nor pass the file off as an empty state.
    EXPECT_FALSE(pkg_state_load(m, dir.path, &error));
    // Looks for the phrase that the manifest refusal also uses, which shows that the encoding
    // check stopped the load and not a later TOML syntax error.
    EXPECT_NE(error.find("not UTF-8 text"), std::string::npos) << error;
    // Nesting deeper than the reader allows is refused with a message.
    EXPECT_NE(message_of("x = " + std::string(5000, '[')), "OK");
}
