// The cookie jar: which entry goes with a URL, what store replaces, the Set-Cookie fields it takes
// from responses, and the cookie file it writes.
#include "kelvo/network/CookieJar.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/TestSupport.h"

using kelvo::network::CookieEntry;
using kelvo::network::CookieJar;

namespace {

// Exercises the jar in three stages: matching stored entries against a URL, turning Set-Cookie
// fields into entries, and writing entries to a file. The current time is passed in as this fixed
// value, so expiry results and times computed from Max-Age don't depend on the day the tests run.
// The lookup and parsing tests are tables whose rows run independently, while the replacement and
// file tests build up one jar step by step.
constexpr int64_t kNow = 1700000000;

// The value is derived from the name, so a check can tell which entry it got. The default expiry
// "0" marks a cookie without an end time: lookups at kNow still find it.
CookieEntry cookie(const std::string &domain, const std::string &path, const std::string &name, bool secure = false,
                   const std::string &expires = "0") {
    CookieEntry e;
    e.domain = domain;
    e.tailmatch = true;
    e.path = path;
    e.secure = secure;
    e.name = name;
    e.value = name + "-value";
    e.expires = expires;
    return e;
}

TEST(CookieJarTest, FindForUrlMatchesHostPathSchemeAndExpiry) {
    struct Case {
        CookieEntry entry;
        const char *url;
        bool matches;
    };
    // A domain matches only at a label boundary: badexample.com ends in example.com but is
    // refused. Paths follow the same idea, so /a covers /a and /a/b but not /ab, and a URL without
    // a path doesn't fall under /a. Host case is ignored, and secure entries need https.
    const Case cases[] = {
        {cookie(".example.com", "/", "a"), "http://example.com/", true},
        {cookie(".example.com", "/", "a"), "http://www.example.com/x", true},
        {cookie("example.com", "/", "a"), "http://EXAMPLE.com/", true},
        {cookie(".example.com", "/", "a"), "http://badexample.com/", false},
        {cookie(".example.com", "/", "a"), "http://evil.test/?example.com", false},
        {cookie(".example.com", "/", "a"), "http://example.com.evil.test/", false},
        {cookie("example.com", "/a", "a"), "http://example.com/a", true},
        {cookie("example.com", "/a", "a"), "http://example.com/a/b", true},
        {cookie("example.com", "/a", "a"), "http://example.com/ab", false},
        {cookie("example.com", "/a/", "a"), "http://example.com/a/b", true},
        {cookie("example.com", "/a", "a"), "http://example.com", false},
        {cookie("example.com", "/", "s", true), "http://example.com/", false},
        {cookie("example.com", "/", "s", true), "https://example.com/", true},
        {cookie("example.com", "/", "old", false, std::to_string(kNow - 1)), "http://example.com/", false},
        {cookie("example.com", "/", "new", false, std::to_string(kNow + 60)), "http://example.com/", true},
        {cookie("", "/", "any"), "http://anything.test/deep/path", true},
        {cookie("", "/", "s", true), "http://anything.test/", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry.domain + c.entry.path + " " + c.entry.name + " for " + c.url);
        // A new jar for each row keeps an entry from an earlier row from satisfying this lookup.
        CookieJar jar;
        jar.store(c.entry);
        const CookieEntry *found = jar.findForUrl(c.url, kNow);
        EXPECT_EQ(found != nullptr, c.matches);
    }
}

TEST(CookieJarTest, FindForUrlTakesTheFirstMatchAndStoreReplacesOnlyTheSameCookie) {
    CookieJar jar;
    jar.store(cookie("example.com", "/", "a"));
    jar.store(cookie("example.com", "/", "b"));
    // Same domain and name as the first entry but another path, so it is a separate cookie and the
    // jar grows to three.
    jar.store(cookie("example.com", "/x", "a"));
    ASSERT_EQ(jar.entries().size(), 3u);
    // Both "a" and "b" match this URL; the one stored first wins.
    EXPECT_EQ(jar.findForUrl("http://example.com/", kNow)->name, "a");

    CookieEntry replacement = cookie("example.com", "/", "a");
    replacement.value = "changed";
    jar.store(replacement);
    // The replacement takes over the old entry's slot instead of being appended, so the lookup
    // order stays as it was.
    ASSERT_EQ(jar.entries().size(), 3u);
    EXPECT_EQ(jar.entries()[0].value, "changed");
    EXPECT_EQ(jar.entries()[1].value, "b-value");
    EXPECT_EQ(jar.entries()[2].value, "a-value");
}

TEST(CookieJarTest, SetCookieFieldsBecomeEntries) {
    struct Case {
        const char *field;
        const char *url;
        bool taken;
        const char *domain;
        const char *path;
        bool secure;
        const char *expires;
    };
    // Without a Path the directory of the URL's path is used, so /dir/page gives /dir. A Domain
    // must cover the responding host at a label boundary, which refuses ample.com for example.com.
    // Max-Age wins over Expires and is added to kNow: 1700000000 + 60. Max-Age=0 becomes "1", a
    // time long past, because "0" would mean no end time. An Expires date already past is still
    // taken as an entry.
    const Case cases[] = {
        {"a=1", "http://Example.com/dir/page", true, "example.com", "/dir", false, "0"},
        {"a=1; Path=/p; Secure", "https://example.com/", true, "example.com", "/p", true, "0"},
        {"a=1; Domain=.example.com", "http://www.example.com/", true, ".example.com", "/", false, "0"},
        {"a=1; Domain=other.test", "http://www.example.com/", false, "", "", false, ""},
        {"a=1; Domain=ample.com", "http://example.com/", false, "", "", false, ""},
        {"a=1; Max-Age=60", "http://example.com/", true, "example.com", "/", false, "1700000060"},
        {"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "http://example.com/", true, "example.com", "/", false,
         "1623233894"},
        {"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Max-Age=60", "http://example.com/", true, "example.com", "/",
         false, "1700000060"},
        {"a=1; Max-Age=0", "http://example.com/", true, "example.com", "/", false, "1"},
        {"novalue", "http://example.com/", false, "", "", false, ""},
        {"=1", "http://example.com/", false, "", "", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        auto entry = CookieEntry::fromSetCookie(c.field, c.url, kNow);
        ASSERT_EQ(entry.has_value(), c.taken);
        // A refused field has no entry to inspect, so the remaining columns of its row are unused.
        if (!entry) {
            continue;
        }
        // Holds for fields without a Domain attribute too.
        EXPECT_TRUE(entry->tailmatch);
        EXPECT_EQ(entry->name, "a");
        EXPECT_EQ(entry->value, "1");
        EXPECT_EQ(entry->domain, c.domain);
        EXPECT_EQ(entry->path, c.path);
        EXPECT_EQ(entry->secure, c.secure);
        EXPECT_EQ(entry->expires, c.expires);
    }
}

// Compared byte for byte, including the blank line that separates it from the entries.
const char *kHeader = "# Netscape HTTP Cookie File\n"
                      "# https://curl.se/docs/http-cookies.html\n"
                      "# This file was generated by kelvo-x! Edit at your own risk.\n"
                      "# Test kelvo-x cookie write.\n"
                      "\n";

TEST(CookieJarTest, SavesTheCookieFileOwnerOnly) {
    kelvo::testing::TempDir dir;
    const std::string file = (dir / "cookies.txt").string();
    // Existing contents show that saving replaces the file rather than appending; even an empty
    // jar writes the header.
    kelvo::testing::writeFile(file, "old contents that must go\n");

    CookieJar empty;
    ASSERT_TRUE(empty.saveToFile(file));
    EXPECT_EQ(kelvo::testing::readFile(file), kHeader);

    CookieJar jar;
    jar.store(cookie(".example.com", "/", "session"));
    // Tail matching and secure are set opposite to the first entry's, so swapping the two
    // TRUE/FALSE columns in the file would fail the comparison.
    CookieEntry plain = cookie("example.com", "/app", "id", true, "1700000060");
    plain.tailmatch = false;
    jar.store(plain);
    ASSERT_TRUE(jar.saveToFile(file));
    EXPECT_EQ(kelvo::testing::readFile(file), std::string(kHeader) +
                                                  ".example.com\tTRUE\t/\tFALSE\t0\tsession\tsession-value\n"
                                                  "example.com\tFALSE\t/app\tTRUE\t1700000060\tid\tid-value\n");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask keeps only the permission bits; 0600 lets the owner alone read and write the cookie
    // values.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the file itself is left: the temporary it was written through was renamed.
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
    // Missing parent directories are not created; the save reports failure through its result.
    EXPECT_FALSE(jar.saveToFile((dir / "no/such/dir/cookies.txt").string()));
}

} // namespace
