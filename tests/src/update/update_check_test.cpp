/*
 * Drives the whole update check against a local HTTPS server: manifests are read, a release is
 * chosen, its package is downloaded, verified and cached, and the outcome is sent to the app.
 * Fixture helpers publish signed packages and manifests, and check_of builds a check that acts as
 * version 1.6.0. Tests then call check_for_update, run_update_check, update_thread or
 * fetch_update_package, each covering a different layer. They judge the result by its status, the
 * log records, the cache folder and the server's request list. The setup tests at the end need no
 * server.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <set>
#include <thread>

#include "common/log.h"
#include "support/fake_environment.h"
#include "support/https_test_server.h"
#include "support/test_support.h"
#include "update/package_cache.h"

namespace skiffdeck::update {
namespace {

namespace fs = std::filesystem;
namespace log = orrisong::log;
using test_support::HttpsTestServer;
using test_support::MinisignTestKey;
using test_support::TempDir;

// One server and two keys for the whole program; every test publishes under a folder of its own.
class UpdateCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new HttpsTestServer();
        key_ = new MinisignTestKey();
        // Checks are given the public half of key_ and never of this one, so whatever it signs
        // must be refused.
        other_key_ = new MinisignTestKey();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete key_;
        delete other_key_;
    }

    void SetUp() override {
        static int counter = 0;
        // Areas are named t1, t2 and so on. The server's files and request list outlive a test, so
        // the area is what keeps one test's requests apart from another's.
        area_ = "t" + std::to_string(++counter);
        fs::create_directories(server_->root() / area_);
        // Only the path is set here. The folder is not created, because one test checks that it
        // stays absent. cache_dir_ belongs to the test object, so each test starts with an empty
        // cache.
        cache_ = cache_dir_.path() / "orrisong-skiffdeck" / "updates";
    }

    static std::string file_name_for(const std::string& platform, const std::string& version) {
        if (platform == "windows-x86_64") return "skiffdeck-" + version + "-setup.exe";
        // The version and "_x86_64.AppImage" have to be in the name, because the lookup of an
        // AppImage package checks the file name as well as the platform key.
        if (platform == "linux-x86_64-appimage") return "Skiffdeck_" + version + "_x86_64.AppImage";
        return "Skiffdeck-" + version + ".dmg";
    }

    // Puts a package file on the server, signed for `version` unless told otherwise.
    Package publish_package(const std::string& folder, const std::string& name, const std::string& version,
                            const std::string& content, const MinisignTestKey* key = nullptr, bool legacy = false) {
        fs::create_directories(server_->root() / area_ / folder);
        std::string rel = area_ + "/" + folder + "/" + name;
        // The file has to be written before the next step, since signing is given its path.
        test_support::write_text((server_->root() / rel).string(), content);
        // The text passed along names the product, the version and the file, for example
        // "orrisong-skiffdeck 1.7.0 good.exe". The update code compares it with what it expected,
        // so a valid signature cannot be used for another version or file name.
        std::string sig = (key ? key : key_)->sign((server_->root() / rel).string(),
                                                   "orrisong-skiffdeck " + version + " " + name, legacy);
        return Package{server_->url(rel), sig};
    }

    // Puts a manifest on the server and returns its URL.
    std::string publish_manifest(const std::string& folder, const std::string& version,
                                 const std::map<std::string, Package>& platforms) {
        nlohmann::json j;
        j["version"] = version;
        // Without this an empty map would leave the key out, and the manifest would be refused for
        // a missing field.
        j["platforms"] = nlohmann::json::object();
        for (const auto& [key, p] : platforms) j["platforms"][key] = {{"url", p.url}, {"signature", p.signature}};
        return publish_text(folder + "/latest.json", j.dump());
    }

    std::string publish_text(const std::string& rel_path, const std::string& text) {
        fs::path path = server_->root() / area_ / rel_path;
        // rel_path may name folders that do not exist yet, as in "bad/latest.json".
        fs::create_directories(path.parent_path());
        test_support::write_text(path.string(), text);
        return server_->url(area_ + "/" + rel_path);
    }

    // A release in one manifest with a package for each listed platform.
    std::string publish_release(const std::string& folder, const std::string& version,
                                const std::vector<std::string>& platform_keys) {
        std::map<std::string, Package> platforms;
        for (const auto& key : platform_keys) {
            // The content is the folder and the version, such as "r 1.7.0", so packages of the
            // same version in different folders differ and so do their signatures.
            platforms[key] = publish_package(folder, file_name_for(key, version), version, folder + " " + version);
        }
        return publish_manifest(folder, version, platforms);
    }

    UpdateCheck check_of(std::vector<std::string> urls, InstallKind install) const {
        UpdateCheck check;
        check.urls = std::move(urls);
        // Published releases are compared with this version: 1.7.0 is newer, 1.6.0 is the same and
        // 1.6.0-rc.1 is older.
        check.current_version = "1.6.0";
        check.install = std::move(install);
        check.cache_folder = cache_;
        check.http.user_agent = user_agent();
        check.http.ca_file = server_->ca_file();
        check.public_key = key_->public_key();
        return check;
    }

    // Gives the tests that call fetch_update_package directly a client that trusts the test
    // server.
    HttpClient http() const {
        HttpOptions options;
        options.ca_file = server_->ca_file();
        return std::move(*HttpClient::create(options));
    }

    size_t package_requests() const {
        size_t n = 0;
        for (const auto& r : server_->requests()) {
            // Each match adds 1. The slash after the area keeps t1 from matching t10, and
            // manifests are left out by their file name.
            n += r.starts_with("/" + area_ + "/") && !r.ends_with("/latest.json");
        }
        return n;
    }

    static HttpsTestServer* server_;
    static MinisignTestKey* key_;
    static MinisignTestKey* other_key_;
    std::string area_;
    TempDir cache_dir_;
    fs::path cache_;
};

HttpsTestServer* UpdateCheckTest::server_ = nullptr;
MinisignTestKey* UpdateCheckTest::key_ = nullptr;
MinisignTestKey* UpdateCheckTest::other_key_ = nullptr;

std::string describe(const orrisong::Result<UpdateStatus>& r) {
    if (!r) return "error: " + r.error().text();
    if (r->as<UpdateStatus::UpToDate>()) return "UpToDate";
    if (auto a = r->as<UpdateStatus::Available>()) return "Available " + a->version;
    auto ready = r->as<UpdateStatus::Ready>();
    return "Ready " + ready->version + " " + ready->package.filename().string() + " " + to_string(ready->install);
}

TEST_F(UpdateCheckTest, ACopyFromElsewhereIsToldOfTheNewVersionAndDownloadsNothing) {
    // Packages for two platforms are really on the server, so the absence of requests for them
    // below is the check's own choice.
    std::string url = publish_release("a", "1.7.0", {"windows-x86_64", "linux-x86_64-appimage"});
    log::Capture logs;
    auto status = check_for_update(check_of({url}, InstallKind::Elsewhere{}));
    EXPECT_EQ(describe(status), "Available 1.7.0");
    auto info = logs.find("a new version is available", kLogTarget);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].field("version"), "1.7.0");
    EXPECT_EQ(info[0].field("install"), "Elsewhere");
    EXPECT_EQ(package_requests(), 0u);
    EXPECT_FALSE(fs::exists(cache_));  // the cache is not even created
}

TEST_F(UpdateCheckTest, ChoosesTheNewestReleaseThatHasAPackageForThisCopy) {
    using Windows = InstallKind::Windows;
    // A broken release is still published, but the check is given a URL that answers 404 in place
    // of its manifest.
    struct Release { std::string version; std::vector<std::string> platforms; bool broken = false; };
    struct Case {
        std::string name;
        std::vector<Release> urls;  // one manifest per URL
        InstallKind install;
        std::string expected;
        std::vector<size_t> downloads;  // downloads per URL's folder
    };
    // Among the releases newer than 1.6.0, the newest one with a package for this kind of copy is
    // taken, and the earlier URL wins a tie. If none has such a package, the newest version is
    // only reported. 1.6.0+5 counts as newer because build metadata ranks above none.
    const std::vector<Case> cases = {
        {"the first URL fails, the second has a newer release",
         {{"1.7.0", {"windows-x86_64"}, true}, {"1.7.0", {"windows-x86_64"}}}, Windows{},
         "Ready 1.7.0 skiffdeck-1.7.0-setup.exe Windows", {0, 1}},
        {"both URLs offer the same release: the first one's package",
         {{"1.7.0", {"windows-x86_64"}}, {"1.7.0", {"windows-x86_64"}}}, Windows{},
         "Ready 1.7.0 skiffdeck-1.7.0-setup.exe Windows", {1, 0}},
        {"the newest release first, whatever the URL order",
         {{"1.7.0", {"windows-x86_64"}}, {"1.8.0", {"windows-x86_64"}}}, Windows{},
         "Ready 1.8.0 skiffdeck-1.8.0-setup.exe Windows", {0, 1}},
        {"the newest has no package here, an older newer release has",
         {{"1.8.0", {"darwin-universal"}}, {"1.7.0", {"windows-x86_64"}}}, Windows{},
         "Ready 1.7.0 skiffdeck-1.7.0-setup.exe Windows", {0, 1}},
        {"no release has a package here", {{"1.8.0", {"darwin-universal"}}, {"1.7.0", {"darwin-universal"}}},
         Windows{}, "Available 1.8.0", {0, 0}},
        {"build metadata counts as newer", {{"1.6.0+5", {"windows-x86_64"}}}, Windows{},
         "Ready 1.6.0+5 skiffdeck-1.6.0+5-setup.exe Windows", {1}},
        {"a pre-release of the next patch is newer", {{"1.6.1-beta.1", {"windows-x86_64"}}}, Windows{},
         "Ready 1.6.1-beta.1 skiffdeck-1.6.1-beta.1-setup.exe Windows", {1}},
        {"an AppImage gets the AppImage package", {{"1.7.0", {"windows-x86_64", "linux-x86_64-appimage"}}},
         InstallKind::AppImage{"/opt/Skiffdeck.AppImage"},
         "Ready 1.7.0 Skiffdeck_1.7.0_x86_64.AppImage AppImage(\"/opt/Skiffdeck.AppImage\")", {1}},
        {"nothing newer than the running version", {{"1.6.0", {"windows-x86_64"}}, {"1.6.0-rc.1", {"windows-x86_64"}}},
         Windows{}, "UpToDate", {0, 0}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        std::vector<std::string> urls;
        for (size_t i = 0; i < c.urls.size(); ++i) {
            // Case 3 with its second URL publishes under "c3u1", so downloads can be counted for
            // each URL on its own.
            std::string folder = "c" + std::to_string(n) + "u" + std::to_string(i);
            std::string url = publish_release(folder, c.urls[i].version, c.urls[i].platforms);
            urls.push_back(c.urls[i].broken ? server_->url("status/404") : url);
        }
        // Many cases use the same package file name. An empty cache makes sure that a Ready result
        // comes from this case's download.
        fs::remove_all(cache_);
        auto status = check_for_update(check_of(urls, c.install));
        EXPECT_EQ(describe(status), c.expected);
        for (size_t i = 0; i < c.downloads.size(); ++i) {
            std::string prefix = "/" + area_ + "/c" + std::to_string(n) + "u" + std::to_string(i) + "/";
            size_t got = 0;
            // Every request under the prefix that is not for the manifest is a download of the
            // package.
            for (const auto& r : server_->requests()) got += r.starts_with(prefix) && !r.ends_with("latest.json");
            EXPECT_EQ(got, c.downloads[i]) << "downloads from URL " << i;
        }
        // The pointer is null for a failed check and for the other states, so the file is examined
        // only when there is one.
        if (auto ready = status ? status->as<UpdateStatus::Ready>() : nullptr) {
            EXPECT_EQ(ready->package.parent_path(), cache_);
            EXPECT_TRUE(fs::is_regular_file(ready->package));
            // The package is the program started at exit.
            EXPECT_NE(fs::status(ready->package).permissions() & fs::perms::owner_exec, fs::perms::none);
        }
    }
}

TEST_F(UpdateCheckTest, UpToDateEmptiesTheCacheOfFilesButNotOfFolders) {
    // The cache is filled by hand with a folder, a finished package and a partial one, as earlier
    // runs might leave it.
    fs::create_directories(cache_ / "kept-folder");
    test_support::write_text((cache_ / "skiffdeck-1.7.0-setup.exe").string(), "stale");
    test_support::write_text((cache_ / "skiffdeck-1.7.0-setup.part").string(), "partial");
    // A pre-release of the running version is older than it, so nothing is wanted and no file is
    // worth keeping.
    std::string url = publish_release("u", "1.6.0-rc.1", {"windows-x86_64"});
    log::Capture logs;
    auto status = check_for_update(check_of({url}, InstallKind::Windows{}));
    EXPECT_EQ(describe(status), "UpToDate");
    EXPECT_TRUE(fs::is_directory(cache_ / "kept-folder"));
    // The single entry left is the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache_), fs::directory_iterator()), 1);
}

TEST_F(UpdateCheckTest, ManifestFailuresAreLoggedPerUrlAndTheLastOneFailsTheCheck) {
    std::string not_json = publish_text("bad/latest.json", "not json");
    std::string bad_version = publish_text("v/latest.json", R"({"version":"v1.7.0","platforms":{}})");
    // This is valid JSON whose package lacks a signature, which makes the whole manifest
    // unreadable.
    std::string unsigned_package =
        publish_text("s/latest.json", R"({"version":"1.7.0","platforms":{"windows-x86_64":{"url":"https://h/p.exe"}}})");
    std::string missing = server_->url(area_ + "/none/latest.json");

    struct Case { std::vector<std::string> urls; std::string last_error; };
    // The first two cases hold the same two URLs in opposite order, which shows that the last URL
    // decides the error and not the first.
    const Case cases[] = {
        {{missing, not_json}, "parse error"},
        {{not_json, missing}, "HTTP status 404 for " + missing},
        {{bad_version}, "version: "},
        {{unsigned_package}, "missing field `signature`"},
        {{""}, ""},  // an empty URL is tried too, and fails
    };
    for (const auto& c : cases) {
        log::Capture logs;
        auto [tx, rx] = orrisong::unbounded<UpdateStatus>();
        int repaints = 0;
        run_update_check(check_of(c.urls, InstallKind::Windows{}), tx, [&] { ++repaints; });

        auto per_url = logs.find("could not read the update manifest", kLogTarget);
        // Each URL gets its own record, in the order in which the URLs were given.
        ASSERT_EQ(per_url.size(), c.urls.size());
        for (size_t i = 0; i < c.urls.size(); ++i) EXPECT_EQ(per_url[i].field("url"), c.urls[i]);
        auto failed = logs.find("update check failed", kLogTarget);
        ASSERT_EQ(failed.size(), 1u);
        // The final record repeats the last URL's error word for word.
        EXPECT_EQ(failed[0].field("error"), per_url.back().field("error"));
        EXPECT_NE(failed[0].field("error").find(c.last_error), std::string::npos) << failed[0].field("error");
        EXPECT_FALSE(rx.try_recv());  // nothing is sent
        // The repaint callback runs once even though nothing was sent.
        EXPECT_EQ(repaints, 1);
    }
}

TEST_F(UpdateCheckTest, ManifestOfExactlyOneMebibyteIsReadAndOneByteMoreIsNot) {
    // Spaces after the document are valid JSON, so padding changes the size and nothing else. The
    // document has 34 bytes and the cap is 1048576, which makes 1048542 spaces for the exact case
    // and one more for the other.
    std::string doc = R"({"version":"1.7.0","platforms":{}})";
    std::string exact = publish_text("exact/latest.json", doc + std::string(kManifestSizeCap - doc.size(), ' '));
    std::string over = publish_text("over/latest.json", doc + std::string(kManifestSizeCap - doc.size() + 1, ' '));

    // The manifest lists no packages, so a newer version can only be reported.
    EXPECT_EQ(describe(check_for_update(check_of({exact}, InstallKind::Elsewhere{}))), "Available 1.7.0");
    EXPECT_EQ(describe(check_for_update(check_of({over}, InstallKind::Elsewhere{}))),
              "error: " + over + " is larger than 1048576 bytes");
}

TEST_F(UpdateCheckTest, SendsAvailableAndReadyToTheAppAndLogsUpToDate) {
    std::string newer = publish_release("n", "1.7.0", {"windows-x86_64"});
    std::string same = publish_release("s", "1.6.0", {"windows-x86_64"});
    // An empty text in sent means that no status reaches the app.
    struct Case { std::string url; InstallKind install; std::string sent; };
    const Case cases[] = {
        {newer, InstallKind::Elsewhere{}, "Available 1.7.0"},
        {newer, InstallKind::Windows{}, "Ready 1.7.0 skiffdeck-1.7.0-setup.exe Windows"},
        {same, InstallKind::Windows{}, ""},
    };
    for (const auto& c : cases) {
        log::Capture logs;
        auto [tx, rx] = orrisong::unbounded<UpdateStatus>();
        int repaints = 0;
        run_update_check(check_of({c.url}, c.install), tx, [&] { ++repaints; });
        auto sent = rx.try_recv();
        // describe takes a result, so the received status is wrapped in one on the way in.
        EXPECT_EQ(sent ? describe(std::move(*sent)) : "", c.sent);
        // A second read finds nothing, so a check sends at most one status.
        EXPECT_FALSE(rx.try_recv());
        // Being up to date is written to the log instead of being sent.
        EXPECT_EQ(logs.count("Skiffdeck is up to date", kLogTarget), c.sent.empty() ? 1u : 0u);
        EXPECT_EQ(repaints, 1);
    }
    // The App may already be gone: the result is dropped quietly.
    auto [tx, rx] = orrisong::unbounded<UpdateStatus>();
    { auto gone = std::move(rx); }
    // The receiver was moved into an inner scope and destroyed there, so sending has nowhere to
    // go. The repaint callback is null as well, and the call still has to return normally.
    run_update_check(check_of({newer}, InstallKind::Elsewhere{}), tx, nullptr);
}

TEST_F(UpdateCheckTest, WithoutLibcurlTheCheckFailsWithTheLoadersReasonAndAsksForNothing) {
    // The release is complete and newer, so the library is the only thing that can make this check
    // fail.
    std::string newer = publish_release("nolib", "1.7.0", {"windows-x86_64"});
    UpdateCheck check = check_of({newer}, InstallKind::Windows{});
    check.http.curl_library = "libskiffdeck-missing-curl.so.4";
    log::Capture logs;
    auto [tx, rx] = orrisong::unbounded<UpdateStatus>();
    int repaints = 0;
    run_update_check(check, tx, [&] { ++repaints; });

    auto failed = logs.find("update check failed", kLogTarget);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].field("error").starts_with("http client: libskiffdeck-missing-curl.so.4: "))
        << failed[0].field("error");
    EXPECT_FALSE(rx.try_recv());
    EXPECT_EQ(repaints, 1);
    // The client cannot be created without the library, so not even the manifest is requested.
    EXPECT_EQ(server_->count_requests(area_ + "/nolib/latest.json"), 0u);
}

TEST_F(UpdateCheckTest, ReusesAVerifiedCachedPackageAndReplacesATamperedOne) {
    std::string url = publish_release("r", "1.7.0", {"windows-x86_64"});
    auto check = check_of({url}, InstallKind::Windows{});
    fs::path cached = cache_ / "skiffdeck-1.7.0-setup.exe";

    // One capture spans the first two checks, so the count of download records must stay at 1
    // after the second.
    log::Capture logs;
    // The first run finds an empty cache and has to download.
    EXPECT_EQ(describe(check_for_update(check)), "Ready 1.7.0 skiffdeck-1.7.0-setup.exe Windows");
    EXPECT_EQ(package_requests(), 1u);
    EXPECT_EQ(logs.count("downloading the update", kLogTarget), 1u);
    auto ready = logs.find("update ready, installed on close", kLogTarget);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].field("file"), cached.string());

    // Only the execute permission is taken away and the content still verifies. The check must
    // give the permission back when it reuses the file, or the package could not be started at
    // exit.
    fs::permissions(cached, fs::perms::owner_read | fs::perms::owner_write);  // as a restored backup might be
    EXPECT_EQ(describe(check_for_update(check)), "Ready 1.7.0 skiffdeck-1.7.0-setup.exe Windows");
    EXPECT_EQ(package_requests(), 1u);  // reused: no second download
    EXPECT_NE(fs::status(cached).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(logs.count("downloading the update", kLogTarget), 1u);

    const std::string good = "r 1.7.0";  // what publish_release put in the package
    // The copies cover one changed character at the same length, a shorter text and an empty file.
    // "r 1.7.1" is as long as "r 1.7.0", so comparing sizes would not notice it.
    for (std::string tampered : {std::string("r 1.7.1"), std::string("r 1.7"), std::string()}) {
        test_support::write_text(cached.string(), tampered);
        // Requests add up over the loop, so each round is measured from its own start.
        size_t before = package_requests();
        EXPECT_EQ(describe(check_for_update(check)), "Ready 1.7.0 skiffdeck-1.7.0-setup.exe Windows");
        EXPECT_EQ(package_requests(), before + 1) << "tampered copy \"" << tampered << "\" was reused";
        // The downloaded package has to overwrite the altered copy, not merely be fetched.
        auto bytes = test_support::read_file(cached.string());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), good);
    }
}

TEST_F(UpdateCheckTest, FetchTriesPackagesInOrderUntilOneVerifies) {
    const std::string v = "1.7.0";
    Package good = publish_package("f", "good.exe", v, "good");
    Package other_key = publish_package("f", "other.exe", v, "other", other_key_);
    Package legacy = publish_package("f", "legacy.exe", v, "legacy", nullptr, true);
    // Signed for 1.7.1 but offered below as 1.7.0. The key and the content are right, so only the
    // signed text gives it away.
    Package wrong_version = publish_package("f", "wrong.exe", "1.7.1", "wrong");
    Package swapped_name = good;  // good's signature names good.exe, not swapped.exe
    // The file holds the same bytes as good.exe, so good's signature matches the content and the
    // name in the signed text is the only mismatch.
    swapped_name.url = publish_package("f", "swapped.exe", v, "good").url;
    swapped_name.signature = good.signature;
    // This URL ends in a slash and the next one carries a query, so neither gives a usable file
    // name.
    Package no_name{server_->url(area_ + "/f/"), good.signature};
    Package query{good.url + "?x=1", good.signature};
    // Nothing is published under this name, so the download itself fails.
    Package missing{server_->url(area_ + "/f/missing.exe"), good.signature};

    struct Case { Package failing; std::string error; };
    const Case cases[] = {
        {other_key, "minisign: signed with key "},
        {legacy, "minisign: legacy signatures are refused"},
        {wrong_version, "signed as \"orrisong-skiffdeck 1.7.1 wrong.exe\", not \"orrisong-skiffdeck 1.7.0 wrong.exe\""},
        {swapped_name, "signed as \"orrisong-skiffdeck 1.7.0 good.exe\", not \"orrisong-skiffdeck 1.7.0 swapped.exe\""},
        {no_name, "no file name in " + no_name.url},
        {query, "no file name in " + query.url},
        {missing, "HTTP status 404 for " + missing.url},
    };
    auto client = http();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Clearing the cache lets the directory check below judge this case alone.
        fs::remove_all(cache_);
        log::Capture logs;
        // The failing package comes first, so reaching good.exe shows that a failure moves on to
        // the next candidate.
        auto fetched = fetch_update_package(client, {{v, c.failing}, {v, good}}, cache_, key_->public_key());
        ASSERT_TRUE(fetched) << fetched.error().text();
        EXPECT_EQ(fetched->file, cache_ / "good.exe");
        auto warn = logs.find("could not fetch the update", kLogTarget);
        // The one warning belongs to the failed package; the good one adds none.
        ASSERT_EQ(warn.size(), 1u);
        EXPECT_EQ(warn[0].field("url"), c.failing.url);
        EXPECT_EQ(warn[0].field("version"), v);
        EXPECT_NE(warn[0].field("error").find(c.error), std::string::npos) << warn[0].field("error");
        // Nothing that failed verification was written.
        for (const auto& e : fs::directory_iterator(cache_)) EXPECT_EQ(e.path().filename(), "good.exe");

        // With no candidate left to try, the failure is returned to the caller.
        auto alone = fetch_update_package(client, {{v, c.failing}}, cache_, key_->public_key());
        ASSERT_FALSE(alone);
        EXPECT_NE(alone.error().text().find(c.error), std::string::npos);
    }

    // The package itself is good, but without a cache folder there is nowhere to put it, so the
    // fetch fails.
    auto no_cache = fetch_update_package(client, {{v, good}}, std::nullopt, key_->public_key());
    ASSERT_FALSE(no_cache);
    EXPECT_EQ(no_cache.error().text(), "no cache directory");
}

TEST_F(UpdateCheckTest, FetchPrunesEverythingButTheListedPackagesBeforeFetching) {
    // The wrong key makes the fetch go on to the second package, while the first one's file name
    // is still on the list of files to keep.
    Package first = publish_package("p", "first.exe", "1.7.0", "first", other_key_);  // will fail
    Package second = publish_package("p", "second.exe", "1.7.0", "second");
    fs::create_directories(cache_ / "folder");
    test_support::write_text((cache_ / "first.exe").string(), "stale copy of the first");
    test_support::write_text((cache_ / "old-1.6.5.exe").string(), "old release");
    test_support::write_text((cache_ / "second.part").string(), "left by a failed write");

    auto client = http();
    auto fetched = fetch_update_package(client, {{"1.7.0", first}, {"1.7.0", second}}, cache_, key_->public_key());
    ASSERT_TRUE(fetched) << fetched.error().text();

    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(cache_)) left.insert(e.path().filename().string());
    // The stale first.exe stays because it is listed, even though it was not accepted as an
    // update. The old release and the partial file are not listed and are gone, and the folder is
    // never touched.
    EXPECT_EQ(left, (std::set<std::string>{"first.exe", "second.exe", "folder"}));
}

TEST_F(UpdateCheckTest, TheUpdateThreadReadsTheVariableTrustsOnlyTheSystemStoreAndEnds) {
    std::string url = publish_release("thread", "1.7.0", {"windows-x86_64"});
    const char* saved = std::getenv(kManifestUrlVariable);
    // The value is copied because setenv may invalidate the pointer from getenv. After this, saved
    // is only compared with null to tell whether the variable was set.
    std::string keep = saved ? saved : "";
    setenv(kManifestUrlVariable, url.c_str(), 1);

    log::Capture logs;
    std::atomic<int> repaints{0};
    auto [tx, rx] = orrisong::unbounded<UpdateStatus>();
    // The sender is moved into the thread and on into update_thread, so no sender is left here to
    // keep the channel open. The lambda is mutable because moving out of its capture changes it.
    // Joining at once means that everything read below is final.
    std::thread([tx = std::move(tx), &repaints]() mutable {
        update_thread(std::move(tx), [&] { ++repaints; });
    }).join();
    // Nothing arrives, since the loopback server's certificate is not in the system's trust store,
    // and the channel is closed once the thread has ended.
    auto got = rx.try_recv();
    // Only the error can tell an empty open channel from one whose sender is gone, which is why
    // the next check looks at it.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), orrisong::RecvError::Disconnected);
    EXPECT_EQ(repaints.load(), 1);
    auto per_url = logs.find("could not read the update manifest", kLogTarget);
    ASSERT_EQ(per_url.size(), 1u);
    EXPECT_EQ(per_url[0].field("url"), url);
    EXPECT_EQ(logs.count("update check failed", kLogTarget), 1u);
    // The TLS handshake fails before a request is sent, so the server has nothing to count.
    EXPECT_EQ(server_->count_requests(area_ + "/thread/latest.json"), 0u);

    // A variable that was not set before is removed rather than left empty, because an empty value
    // counts as a URL.
    if (saved) setenv(kManifestUrlVariable, keep.c_str(), 1); else unsetenv(kManifestUrlVariable);
}

// The variable replaces the built-in list with a single URL. An unset variable or one that is not
// valid UTF-8 falls back to the list, while an empty one is still text and gives one empty URL.
TEST(UpdateCheckSetup, ManifestUrlsComeFromTheVariableWhenItIsText) {
    using test_support::fake_environment;
    std::vector<std::string> built_in{std::string(kBuiltInManifestUrls[0]), std::string(kBuiltInManifestUrls[1])};
    EXPECT_EQ(manifest_urls(fake_environment({})), built_in);
    EXPECT_EQ(manifest_urls(fake_environment({{kManifestUrlVariable, "\xff\xfe"}})), built_in);  // not UTF-8
    EXPECT_EQ(manifest_urls(fake_environment({{kManifestUrlVariable, ""}})), std::vector<std::string>{""});
    EXPECT_EQ(manifest_urls(fake_environment({{kManifestUrlVariable, "https://127.0.0.1:9/l.json"}})),
              std::vector<std::string>{"https://127.0.0.1:9/l.json"});
    // XDG_CACHE_HOME is not set here, so the cache folder is derived from HOME.
    auto check = default_update_check(
        fake_environment({{kManifestUrlVariable, "https://127.0.0.1:9/l.json"}, {"HOME", "/home/u"}}));
    EXPECT_EQ(check.urls, std::vector<std::string>{"https://127.0.0.1:9/l.json"});
    EXPECT_EQ(check.cache_folder, fs::path("/home/u/.cache/orrisong-skiffdeck/updates"));
    EXPECT_EQ(check.current_version, "1.6.0");
    EXPECT_EQ(check.http.user_agent, "orrisong-skiffdeck/1.6.0");
    EXPECT_FALSE(check.http.ca_file);  // the system's trust store
    EXPECT_EQ(check.public_key, kUpdatePublicKey);
    for (const auto& url : built_in) EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_EQ(user_agent(), "orrisong-skiffdeck/1.6.0");
}

// A copy counts as installed on Windows when "uninstall.exe" lies beside the executable and is a
// file, directly or through a link. A folder of that name does not count, and the content does not
// matter, since the marker here is empty.
TEST(UpdateCheckSetup, InstallKindComesFromTheInstallerMarkerBesideTheExecutable) {
    TempDir dir;
    for (const char* folder : {"installed", "plain", "marker-folder", "linked"}) fs::create_directory(dir.path() / folder);
    test_support::write_text((dir.path() / "installed" / "uninstall.exe").string(), "");
    fs::create_directory(dir.path() / "marker-folder" / "uninstall.exe");
    fs::create_symlink(dir.path() / "installed" / "uninstall.exe", dir.path() / "linked" / "uninstall.exe");

    // The executable is never created in these folders; only the folder part of its path matters.
    EXPECT_EQ(detect_install_kind(dir.path() / "installed" / "orrisong-skiffdeck"), InstallKind{InstallKind::Windows{}});
    EXPECT_EQ(detect_install_kind(dir.path() / "linked" / "orrisong-skiffdeck"), InstallKind{InstallKind::Windows{}});
    EXPECT_EQ(detect_install_kind(dir.path() / "plain" / "orrisong-skiffdeck"), InstallKind{InstallKind::Elsewhere{}});
    EXPECT_EQ(detect_install_kind(dir.path() / "marker-folder" / "orrisong-skiffdeck"),
              InstallKind{InstallKind::Elsewhere{}});
    // Without a known executable path there is no folder to look in, so the copy counts as
    // Elsewhere.
    EXPECT_EQ(detect_install_kind(std::nullopt), InstallKind{InstallKind::Elsewhere{}});
    // The test program itself sits in a build folder without the marker.
    EXPECT_EQ(default_update_check().install, InstallKind{InstallKind::Elsewhere{}});
}

TEST(UpdateCheckSetup, PlatformPackageIsLookedUpByKindAndAppImageFileName) {
    Manifest m{"1.7.0",
               {{"windows-x86_64", {"https://h/setup.exe", "s"}},
                {"darwin-universal", {"https://h/S.dmg", "s"}},
                {"linux-x86_64-appimage", {"https://h/Skiffdeck_1.7.0_x86_64.AppImage", "s"}}}};
    InstallKind appimage = InstallKind::AppImage{"/a"};
    EXPECT_EQ(platform_key(InstallKind::Windows{}), "windows-x86_64");
    EXPECT_EQ(platform_key(InstallKind::MacApp{"/b"}), "darwin-universal");
    EXPECT_EQ(platform_key(appimage), "linux-x86_64-appimage");
    // A copy from elsewhere has no platform key, so no package can be looked up for it.
    EXPECT_EQ(platform_key(InstallKind::Elsewhere{}), std::nullopt);
    EXPECT_EQ(find_platform_package(m, "windows-x86_64", InstallKind::Windows{})->url, "https://h/setup.exe");
    EXPECT_FALSE(find_platform_package(m, "Windows-x86_64", InstallKind::Windows{}));  // exact key only
    EXPECT_TRUE(find_platform_package(m, "linux-x86_64-appimage", appimage));

    // An AppImage package also needs a file name that fits. These have the wrong architecture, no
    // version, a query after the name, or no name at all.
    for (const char* url : {"https://h/Skiffdeck_1.7.0_aarch64.AppImage", "https://h/Skiffdeck-x86_64.AppImage",
                            "https://h/Skiffdeck_1.7.0_x86_64.AppImage?x", "https://h/"}) {
        // The same URL goes into both entries, so the different outcomes come from the install
        // kind alone.
        m.platforms["linux-x86_64-appimage"].url = url;
        EXPECT_FALSE(find_platform_package(m, "linux-x86_64-appimage", appimage)) << url;
        // Other kinds go by the key alone.
        m.platforms["windows-x86_64"].url = url;
        EXPECT_TRUE(find_platform_package(m, "windows-x86_64", InstallKind::Windows{})) << url;
    }
}

}  // namespace
}  // namespace skiffdeck::update
