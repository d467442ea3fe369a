// The archive reader: its limits, refused names and links, and extraction
// with the CRC-32 of every entry checked.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "modpkg/tests/pkg_test_files.h"
#include "modpkg/zip.h"

namespace fs = std::filesystem;

namespace {

// Builds small archives in memory, spoils one detail at a time and compares the reader's exact
// message. Tests of the listing pass the archive to directory_error, while extract_error lists
// first and then unpacks, marking a refusal in the first step with "listing: " so that a test can
// tell which stage stopped it. Details that the builder cannot spoil are patched into the finished
// bytes. Those patches count back from the end, where the archive closes with a 22-byte end
// record, and so they hold only for archives without a trailing comment.
PkgBytes bytes_of(const std::string &s) { return PkgBytes(s.begin(), s.end()); }

// The entries are handed out even after a failure, so a caller should look at the returned text
// first.
std::string directory_error(const std::string &archive, std::vector<PackageZipEntry> *out = nullptr) {
    std::vector<PackageZipEntry> entries;
    std::string error;
    bool ok = pkg_zip_read_directory(bytes_of(archive), entries, &error);
    if (out) *out = entries;
    return ok ? "OK" : error;
}

std::string extract_error(const std::string &archive, const fs::path &dest) {
    std::vector<PackageZipEntry> entries;
    std::string error;
    PkgBytes a = bytes_of(archive);
    if (!pkg_zip_read_directory(a, entries, &error)) return "listing: " + error;
    return pkg_zip_extract(a, entries, dest, &error) ? "OK" : error;
}

}  // namespace

TEST(PkgZip, EndRecordSearchAndLimits) {
    // 21 bytes is one short of the smallest possible archive, a bare end record.
    EXPECT_EQ(directory_error(std::string(21, 'x')), "not a ZIP archive");
    std::vector<PackageZipEntry> entries;
    EXPECT_EQ(directory_error(test_zip({}), &entries), "OK");
    EXPECT_TRUE(entries.empty());
    // 65535 is the longest comment its 16-bit length field can state. The end record then begins
    // 22 + 65535 = 65557 bytes before the end, the farthest place the search must reach.
    EXPECT_EQ(directory_error(test_zip({{"a.txt", "hi"}}, std::string(65535, 'c'))), "OK");
    // An end record that begins 65558 bytes before the end is out of reach.
    std::string far = test_zip({}) + std::string(65558 - 22, 'c');
    EXPECT_EQ(directory_error(far), "ZIP end record is missing");
    std::string many = test_zip({});
    // An empty archive is nothing but its end record, so indexes 10 and 11 are the low and high
    // byte of the total entry count: 0x1001.
    many[10] = char(0x01);
    many[11] = char(0x10);  // 4097 entries
    EXPECT_EQ(directory_error(many), "ZIP central directory is invalid");
    std::string past = test_zip({{"a", "b"}});
    // This is the low byte of the directory offset, byte 16 of the end record. It makes the offset
    // 127, past the end of so short an archive.
    past[past.size() - 6] = char(0x7F);  // central directory offset beyond the file
    EXPECT_EQ(directory_error(past), "ZIP central directory is invalid");
}

TEST(PkgZip, EntryRecordsAreChecked) {
    TestZipEntry enc{"a", "x"};
    // Bit 0 of the flags marks an encrypted entry.
    enc.flags = 1;
    EXPECT_EQ(directory_error(test_zip({enc})), "encrypted ZIP entries are not supported");
    TestZipEntry bz{"a", "x"};
    // Method 12 is bzip2.
    bz.method = 12;
    EXPECT_EQ(directory_error(test_zip({bz})), "ZIP compression method is not supported");
    std::string truncated = test_zip({{"name.txt", "x"}});
    // Point the end record's entry count at two records: the second is
    // the end record itself.
    truncated[truncated.size() - 12] = 2;
    // The end record keeps the count twice, for this disk at byte 8 and in total at byte 10. Both
    // are changed, so that the refusal comes from reading the second record and not from two
    // counts that disagree.
    truncated[truncated.size() - 14] = 2;
    EXPECT_EQ(directory_error(truncated), "ZIP entry record is invalid");
    TestZipEntry link{"link", "/etc/passwd", false};
    // The upper 16 bits of the external attributes hold the Unix mode, and 0120000 is the file
    // type of a symbolic link.
    link.external = 0120777u << 16;
    EXPECT_EQ(directory_error(test_zip({link})), "ZIP entry is a symbolic link: link");
    std::vector<PackageZipEntry> entries;
    ASSERT_EQ(directory_error(test_zip({{"dir\\sub\\file.txt", "x"}, {"d/", "", false}}), &entries), "OK");
    // Names are listed with forward slashes, whichever separator the archive used.
    EXPECT_EQ(entries[0].name, "dir/sub/file.txt");
    EXPECT_TRUE(entries[1].directory);
}

TEST(PkgZip, UnsafeNamesAreRefused) {
    for (const char *ok : {"a/../b", "a/./b"}) EXPECT_EQ(directory_error(test_zip({{ok, "x"}})), "OK") << ok;
    for (const char *bad : {"a/..", "../b", "/b", "\\b", "C:b", "a\\..\\..\\b", "..\\evil"}) {
        // The message shows the name after backslashes have become slashes, so the expected text
        // is converted the same way.
        std::string shown = bad;
        for (char &c : shown)
            if (c == '\\') c = '/';
        EXPECT_EQ(directory_error(test_zip({{bad, "x"}})), "unsafe ZIP path: " + shown) << bad;
    }
    EXPECT_EQ(directory_error(test_zip({{std::string(512, 'n'), "x"}})), "OK");
    EXPECT_EQ(directory_error(test_zip({{std::string(513, 'n'), "x"}})), "unsafe ZIP path: " + std::string(513, 'n'));
    // The slash that marks a folder is not counted against the limit of 512, though the stored
    // name is 513 bytes long.
    EXPECT_EQ(directory_error(test_zip({{std::string(512, 'd') + "/", "", false}})), "OK");
}

TEST(PkgZip, OneFileNamedTwiceIsRefused) {
    struct Case {
        // The key is the path both names reduce to, and the message reports that instead of either
        // spelling.
        const char *first, *second, *key;
    } cases[] = {
        {"manifest.toml", "./manifest.toml", "manifest.toml"},
        {"./manifest.toml", "manifest.toml", "manifest.toml"},
        {"manifest.toml", "manifest.toml", "manifest.toml"},
        {"a/b.txt", "a\\b.txt", "a/b.txt"},
        {"a/b.txt", "a//b.txt", "a/b.txt"},
        {"a/b.txt", "a/./b.txt", "a/b.txt"},
        {"a/b.txt", "x/../a/b.txt", "a/b.txt"},
        {"sub/", "sub", "sub"},
    };
    // Names are compared after backslashes, doubled slashes and dot segments are resolved:
    // "x/../a/b.txt" becomes "a/b.txt". A folder and a file with the same path also clash, as they
    // could not both be unpacked.
    for (const Case &c : cases)
        EXPECT_EQ(directory_error(test_zip({{c.first, "1"}, {c.second, "2"}})),
                  std::string("ZIP archive names one file twice: ") + c.key)
            << c.first << " / " << c.second;
    // Names that only look alike are two files; a lone "./" name is listed
    // under its plain form.
    std::vector<PackageZipEntry> entries;
    // Letter case counts, so a.txt and A.txt remain separate entries.
    EXPECT_EQ(directory_error(test_zip({{"a.txt", "1"}, {"A.txt", "2"}, {"./sub/", "", false}}), &entries), "OK");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].name, "sub/");
}

TEST(PkgZip, NamesWithControlBytesOrBrokenUtf8AreRefused) {
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"evil\nname.txt", "evil\\x0Aname.txt"},
        {"\x1b[31mred.txt", "\\x1B[31mred.txt"},
        {"tab\tname", "tab\\x09name"},
        {"del\x7f", "del\\x7F"},
        {"bad\xff.txt", "bad\\xFF.txt"},
        {"cut\xc3", "cut\\xC3"},
        {"over\xc0\xaf", "over\\xC0\\xAF"},
    };
    // Refused bytes appear in the message as \x and two uppercase digits, so an escape sequence in
    // a name cannot act on the terminal that prints the error. The last two names are broken
    // UTF-8: \xC3 lacks its second byte, and \xC0\xAF is an overlong spelling of a slash.
    for (const Case &c : cases)
        EXPECT_EQ(directory_error(test_zip({{c.name, "x"}})),
                  "ZIP entry name holds a control byte or is not UTF-8: " + c.shown)
            << c.shown;
    EXPECT_EQ(directory_error(test_zip({{"caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt", "x"}})), "OK");
}

TEST(PkgZip, NamesThatReadAsAnotherNameAreRefused) {
    // Some literals are split in two because a hex escape takes in all hex digits that follow:
    // "\xae" joined to "exe" would swallow the e.
    struct Case {
        std::string name, reason;
    } cases[] = {
        {"next\xc2\x85line.txt", "the control character U+0085: next\\xC2\\x85line.txt"},
        {"c1\xc2\x80", "the control character U+0080: c1\\xC2\\x80"},
        {"csi\xc2\x9b", "the control character U+009B: csi\\xC2\\x9B"},
        {"gnp.\xe2\x80\xae" "exe.txt", "the text-direction mark U+202E: gnp.\\xE2\\x80\\xAEexe.txt"},
        {"a\xe2\x80\xaa" "b", "the text-direction mark U+202A: a\\xE2\\x80\\xAAb"},
        {"iso\xe2\x81\xa6x", "the text-direction mark U+2066: iso\\xE2\\x81\\xA6x"},
        {"pdi\xe2\x81\xa9x", "the text-direction mark U+2069: pdi\\xE2\\x81\\xA9x"},
        {"rlm\xe2\x80\x8fx", "the text-direction mark U+200F: rlm\\xE2\\x80\\x8Fx"},
        {"alm\xd8\x9cx", "the text-direction mark U+061C: alm\\xD8\\x9Cx"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(directory_error(test_zip({{"manifest.toml", "m"}, {c.name, "x"}})), "ZIP entry name holds " + c.reason)
            << c.reason;
    // Letters next to those ranges are names like any other.
    EXPECT_EQ(directory_error(test_zip({{"\xc2\xa0nbsp\xc2\xbf\xe2\x80\x94\xe2\x80\xaf.txt", "x"}})), "OK");
}

TEST(PkgZip, LocalHeadersMustNameTheCentralFile) {
    TestZipEntry swapped{"readme.txt", "x"};
    // The name is changed in the local header alone; the central directory still says readme.txt.
    swapped.local_name = "evil.exe";
    EXPECT_EQ(directory_error(test_zip({{"manifest.toml", "m"}, swapped})),
              "ZIP local header names another file than the central directory: evil.exe against readme.txt");
    TestZipEntry longer{"a.txt", "x"};
    // The local name begins with the central one, so a comparison over the shorter length would
    // miss the difference.
    longer.local_name = "a.txt/../../b";
    EXPECT_EQ(directory_error(test_zip({longer})),
              "ZIP local header names another file than the central directory: a.txt/../../b against a.txt");
    // A backslash in one header and a slash in the other name one file.
    TestZipEntry slashes{"dir/f.txt", "x"};
    slashes.local_name = "dir\\f.txt";
    EXPECT_EQ(directory_error(test_zip({slashes})), "OK");
    // A local header offset past the file.
    std::string past = test_zip({{"a.txt", "x"}});
    // The central record is 46 fixed bytes and five of name, with the local offset in bytes 42 to
    // 45. Six bytes before the end of the record is therefore byte 45, the top one.
    past[past.size() - 22 - 6] = char(0x7F);  // top byte of the record's local offset
    EXPECT_EQ(directory_error(past), "ZIP local entry is invalid: a.txt");
}

TEST(PkgZip, AnEndRecordCountingFewerEntriesIsRefused) {
    const std::string full = test_zip({{"manifest.toml", "m"}, {"a.txt", "1"}, {"b.txt", "2"}});
    // The count lowered alone, and with the directory's size lowered to
    // match: both would have dropped b.txt.
    std::string count = full;
    count[full.size() - 12] = 2;
    count[full.size() - 14] = 2;
    EXPECT_EQ(directory_error(count), "ZIP end record counts 2 entries but the central directory holds more");
    std::string sized = count;
    // Two of the four size bytes are enough here: the three records take 59 + 51 + 51 = 161 bytes.
    const uint32_t cd_size = uint8_t(full[full.size() - 10]) | uint8_t(full[full.size() - 9]) << 8;
    const uint32_t last = 46 + 5;  // the record of "b.txt"
    // The size drops from 161 to 110, so count and size agree with each other. What gives the
    // change away is the third record still lying between the stated end of the directory and the
    // end record.
    sized[full.size() - 10] = char((cd_size - last) & 0xFF);
    sized[full.size() - 9] = char((cd_size - last) >> 8);
    EXPECT_EQ(directory_error(sized), "ZIP end record counts 2 entries but the central directory holds more");
    std::string none = full;
    // A count of zero must not pass for an empty archive while records are present.
    none[full.size() - 12] = 0;
    none[full.size() - 14] = 0;
    EXPECT_EQ(directory_error(none), "ZIP end record counts 0 entries but the central directory holds more");
    std::vector<PackageZipEntry> entries;
    // The unpatched archive is accepted, which shows that the refusals above come from the
    // patches.
    EXPECT_EQ(directory_error(full, &entries), "OK");
    EXPECT_EQ(entries.size(), 3u);
}

TEST(PkgZip, DeclaredSizesOverTheLimitAreRefused) {
    TestZipEntry a{"a", "x", false};
    // The delta is added to the real size of one byte, giving exactly 0x10000000. The archive is
    // only listed, so no such data is needed.
    a.size_delta = 0x0FFFFFFF;  // declared 256 MiB
    TestZipEntry b{"b", "x", false};
    b.size_delta = 0;
    EXPECT_EQ(directory_error(test_zip({a})), "OK");
    // The limit applies to the sum of the declared sizes and includes its own value: 256 MiB
    // passes alone, and the one byte of "b" goes over it.
    EXPECT_EQ(directory_error(test_zip({a, b})), "expanded archive exceeds the size limit");
}

TEST(PkgZip, ExtractionChecksEveryEntry) {
    PkgTempDir dir;
    std::string big(100000, 'q');
    // The folder sub/deep has no entry of its own and the destination does not exist yet, so
    // extraction has to create both.
    ASSERT_EQ(extract_error(test_zip({{"top.txt", "top"}, {"sub/", "", false}, {"sub/deep/big.bin", big}}), dir.path / "x"),
              "OK");
    EXPECT_EQ(pkg_slurp(dir.path / "x" / "top.txt"), "top");
    EXPECT_EQ(pkg_slurp(dir.path / "x" / "sub" / "deep" / "big.bin"), big);
    TestZipEntry stored{"s", "abc", false};
    // A stored entry is not compressed, so its two sizes must be equal. Here three bytes are
    // declared to expand to four.
    stored.size_delta = 1;
    EXPECT_EQ(extract_error(test_zip({stored}), dir.path / "y"), "stored ZIP entry has inconsistent size");
    TestZipEntry flipped{"f", "abc", false};
    flipped.crc_delta = 1;
    EXPECT_EQ(extract_error(test_zip({flipped}), dir.path / "y"), "ZIP entry checksum failed: f");
    TestZipEntry longer{"l", std::string(300, 'a'), true};
    // The stream really holds 300 bytes. Declaring 299 gives too much output and declaring 301
    // below gives too little, and both must fail.
    longer.size_delta = -1;
    EXPECT_EQ(extract_error(test_zip({longer}), dir.path / "y"), "cannot inflate ZIP entry: l");
    longer.size_delta = 1;
    EXPECT_EQ(extract_error(test_zip({longer}), dir.path / "y"), "cannot inflate ZIP entry: l");
    std::string bad_local = test_zip({{"a", "x"}});
    // This breaks the first byte of the local header's signature.
    bad_local[0] = 'X';
    // Found when the directory is read, before anything is written.
    EXPECT_EQ(extract_error(bad_local, dir.path / "y"), "listing: ZIP local entry is invalid: a");
}

TEST(PkgZip, ExtractionNeverFollowsALinkOutOfTheDestination) {
    PkgTempDir dir;
    fs::create_directories(dir.path / "dest");
    fs::create_directories(dir.path / "elsewhere");
    // The link already stands in the destination and is not part of the archive. The entry's name
    // is harmless in itself and passes the listing, so it is extraction that must look at what is
    // on disk.
    fs::create_directory_symlink(dir.path / "elsewhere", dir.path / "dest" / "sub");
    EXPECT_EQ(extract_error(test_zip({{"sub/evil.txt", "x"}}), dir.path / "dest"), "unsafe ZIP path: sub/evil.txt");
    // An error alone would not be enough: nothing may have been written through the link before it
    // was reported.
    EXPECT_FALSE(fs::exists(dir.path / "elsewhere" / "evil.txt"));
}

TEST(PkgZip, ReadFileRefusesNonFiles) {
    PkgTempDir dir;
    PkgBytes out;
    std::string error;
    EXPECT_FALSE(pkg_read_file(dir.path / "missing", out, &error));
    EXPECT_EQ(error, "cannot open " + (dir.path / "missing").string());
    EXPECT_FALSE(pkg_read_file(dir.path, out, &error));
    EXPECT_EQ(error, "cannot open " + dir.path.string() + ": is a directory, not a file");
    // A plain blocking open of a pipe with no writer waits forever, so the file type must be
    // recognised without one, or this test would hang.
    ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(pkg_read_file(dir.path / "pipe", out, &error));
    EXPECT_EQ(error, "cannot open " + (dir.path / "pipe").string() + ": is a pipe (FIFO), not a regular file");
    pkg_write(dir.path / "five", "12345");
    // The limit is inclusive: five bytes fail against 4 and pass against 5.
    EXPECT_FALSE(pkg_read_file_limited(dir.path / "five", 4, out, &error));
    EXPECT_EQ(error, "archive is too large");
    EXPECT_TRUE(pkg_read_file_limited(dir.path / "five", 5, out, &error));
    pkg_write(dir.path / "empty", "");
    // An empty file is read successfully. The buffer was last used for a five-byte file, so it
    // must be cleared and not left as it was.
    EXPECT_TRUE(pkg_read_file(dir.path / "empty", out, &error));
    EXPECT_TRUE(out.empty());
}
