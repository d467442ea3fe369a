// The title netplay profile's queries without and with a registered
// profile, its digest rules and its trusted fingerprint.
#include <gtest/gtest.h>

#include <string>

#include "modrt/title_profile.h"

namespace {

int64_t status() { return 42; }

class TitleProfile : public ::testing::Test {
protected:
    TitleNetplayProfile p;
    void SetUp() override {
        mod_title_profile_register(nullptr);
        p.mod_name = "title.sim";
        p.settings_identity = "title-settings-v1";
        p.allowed_modes = 0x5;  // modes 0 and 2
        p.mode_text = "resident";
        p.title_package = "title.pkg";
        p.title_feature = "load";
        p.title_status = status;
    }
    void TearDown() override { mod_title_profile_register(nullptr); }
    std::string fingerprint(const char *settings = "") {
        char out[65] = {};
        return mod_trusted_profile_fingerprint(settings, out) ? std::string(out) : std::string("<refused>");
    }
};

TEST_F(TitleProfile, WithoutAProfileEverythingAnswersAsPlainNetplay) {
    EXPECT_EQ(mod_title_profile(), nullptr);
    mod_title_profile_set_active(1);
    EXPECT_EQ(mod_title_profile_active(), 0) << "on takes effect only with a profile";
    EXPECT_EQ(mod_title_profile_allows_backend(0), 1);
    EXPECT_EQ(mod_title_profile_needs_texture_banks(), 0);
    EXPECT_EQ(mod_title_profile_allows_savestates(), 1);
    EXPECT_EQ(mod_title_profile_allows_setting(), 1);
    EXPECT_EQ(mod_title_profile_allows_feature("title.pkg", "load"), 0);
    EXPECT_EQ(mod_title_profile_select_mode(0), 0);
    EXPECT_EQ(mod_title_profile_status(), 0);
    EXPECT_EQ(mod_title_profile_has_status(), 0);
    // The digest: empty clears; 64 hex digits need a profile with host
    // plugins or a feature list.
    EXPECT_EQ(mod_title_profile_set_digest(""), 1);
    EXPECT_EQ(mod_title_profile_set_digest(std::string(64, 'a').c_str()), 0);
    EXPECT_EQ(mod_title_profile_set_digest(nullptr), 0);
    // The fingerprint is the folded digest text itself.
    EXPECT_EQ(fingerprint(std::string(64, 'A').c_str()), std::string(64, 'a'));
    EXPECT_EQ(fingerprint(""), "");
    EXPECT_EQ(fingerprint(std::string(63, 'a').c_str()), "<refused>");
    EXPECT_EQ(fingerprint((std::string(63, 'a') + "g").c_str()), "<refused>");
}

TEST_F(TitleProfile, ARegisteredProfileDecidesItsQueries) {
    p.needs_texture_banks = 1;
    mod_title_profile_register(&p);
    EXPECT_EQ(mod_title_profile(), &p);
    EXPECT_EQ(mod_title_profile_allows_backend(0), 0);
    EXPECT_EQ(mod_title_profile_allows_backend(1), 1);
    EXPECT_EQ(mod_title_profile_needs_texture_banks(), 1);
    EXPECT_EQ(mod_title_profile_allows_setting(), 0);
    EXPECT_EQ(mod_title_profile_allows_feature("title.pkg", "load"), 1);
    EXPECT_EQ(mod_title_profile_allows_feature("title.pkg", "other"), 0);
    // Save states: refused only while the profile is active and forbids them.
    EXPECT_EQ(mod_title_profile_allows_savestates(), 1);
    mod_title_profile_set_active(1);
    EXPECT_EQ(mod_title_profile_allows_savestates(), 0);
    EXPECT_EQ(mod_title_profile_status(), 42);
    mod_title_profile_set_active(0);
    EXPECT_EQ(mod_title_profile_status(), 0);
    EXPECT_EQ(mod_title_profile_has_status(), 1);
    // Loading modes: only the allowed bits, up to 2.
    EXPECT_EQ(mod_title_profile_select_mode(1), 0);
    EXPECT_EQ(mod_title_profile_select_mode(3), 0);
    EXPECT_EQ(mod_title_profile_select_mode(2), 1);
    EXPECT_EQ(mod_title_profile_mode(), 2);
    // No host plugins and no feature list: a digest is refused.
    EXPECT_EQ(mod_title_profile_set_digest(std::string(64, 'b').c_str()), 0);
}

TEST_F(TitleProfile, TheTrustedFingerprintFollowsEveryTermOfTheProfile) {
    mod_title_profile_register(&p);
    const std::string base = fingerprint();
    ASSERT_EQ(base.size(), 64u);
    EXPECT_EQ(fingerprint(), base) << "the same terms give the same text";
    EXPECT_NE(fingerprint(std::string(64, 'c').c_str()), base);
    // The selected mode and its text enter it.
    ASSERT_EQ(mod_title_profile_select_mode(2), 1);
    const std::string mode2 = fingerprint();
    EXPECT_NE(mode2, base);
    // A feature list makes the flag and the digest count.
    p.feature_list_marker = "title.native";
    mod_title_profile_register(&p);
    const std::string listed = fingerprint();
    EXPECT_NE(listed, base);
    ASSERT_EQ(mod_title_profile_set_digest(std::string(64, 'D').c_str()), 1);
    const std::string digested = fingerprint();
    EXPECT_NE(digested, listed);
    mod_title_profile_set_flag(1);
    EXPECT_NE(fingerprint(), digested);
    // A registration starts the session state over.
    mod_title_profile_register(&p);
    EXPECT_EQ(fingerprint(), listed);
    EXPECT_EQ(mod_title_profile_mode(), 0);
}

}  // namespace
