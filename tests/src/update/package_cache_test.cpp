#include "update/package_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace skiffdeck::update {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(PackageCache, FileNameIsTheLastUrlSegmentWhenItIsSafe) {
    struct Case { const char* url; std::optional<std::string> name; };
    const Case cases[] = {
        {"https://h/releases/download/v1.7.0/skiffdeck-1.7.0-setup.exe", "skiffdeck-1.7.0-setup.exe"},
        {"https://h/p/Skiffdeck_1.7.0+b5_x86_64.AppImage", "Skiffdeck_1.7.0+b5_x86_64.AppImage"},
        {"setup.exe", "setup.exe"},                 // no "/" at all: the whole text
        {"https://h/p/", std::nullopt},             // ends in "/"
        {"https://h/p/setup.exe?token=1", std::nullopt},  // a query stays part of the name, and "?" is refused
        {"https://h/p/setup.exe#x", std::nullopt},
        {"https://h/p/..", std::nullopt},
        {"https://h/p/.", std::nullopt},
        {"https://h/p/set up.exe", std::nullopt},
        {"https://h/p/setup%2Eexe", std::nullopt},
        {"https://h/p/sétup.exe", std::nullopt},
        {"https://h/p/a\\b.exe", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_package_name(c.url), c.name) << c.url;
}

TEST(PackageCache, PartialDownloadReplacesTheExtension) {
    EXPECT_EQ(partial_download_path("/c/setup.exe"), fs::path("/c/setup.part"));
    EXPECT_EQ(partial_download_path("/c/setup"), fs::path("/c/setup.part"));
    EXPECT_EQ(partial_download_path("/c/p-1.7.0.AppImage"), fs::path("/c/p-1.7.0.part"));
    EXPECT_EQ(partial_download_path("/c/.hidden"), fs::path("/c/.hidden.part"));
}

TEST(PackageCache, FolderFollowsTheCacheHome) {
    const char* saved_cache = std::getenv("XDG_CACHE_HOME");
    const char* saved_home = std::getenv("HOME");
    std::string keep_cache = saved_cache ? saved_cache : "", keep_home = saved_home ? saved_home : "";

    setenv("XDG_CACHE_HOME", "/x/cache", 1);
    setenv("HOME", "/x/home", 1);
    EXPECT_EQ(update_cache_folder(), fs::path("/x/cache/orrisong-skiffdeck/updates"));
    setenv("XDG_CACHE_HOME", "relative", 1);
    EXPECT_EQ(update_cache_folder(), fs::path("/x/home/.cache/orrisong-skiffdeck/updates"));
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    EXPECT_EQ(update_cache_folder(), std::nullopt);

    if (saved_cache) setenv("XDG_CACHE_HOME", keep_cache.c_str(), 1);
    if (saved_home) setenv("HOME", keep_home.c_str(), 1);
}

TEST(PackageCache, PruneDeletesOnlyRegularFilesOffTheKeepList) {
    TempDir dir;
    TempDir outside;
    const fs::path cache = dir.path();
    for (const char* name : {"keep-a.exe", "keep-b.exe", "old-1.6.5.exe", "keep-a.part", "stray.txt"}) {
        test_support::write_text((cache / name).string(), name);
    }
    fs::create_directory(cache / "folder");
    test_support::write_text((cache / "folder" / "inner.exe").string(), "x");
    test_support::write_text(outside.file("target.exe"), "outside");
    fs::create_symlink(outside.file("target.exe"), cache / "link.exe");
    fs::create_symlink(cache / "missing", cache / "dangling");

    prune_update_cache(cache, {cache / "keep-a.exe", cache / "keep-b.exe"});

    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(cache)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"keep-a.exe", "keep-b.exe", "folder", "dangling"}));
    EXPECT_TRUE(fs::exists(cache / "folder" / "inner.exe"));
    EXPECT_TRUE(fs::exists(outside.file("target.exe")));  // the link went, not what it pointed to

    prune_update_cache(cache / "no-such-folder", {});  // nothing to list: nothing happens
}

TEST(PackageCache, CachedCopyIsReadOnlyFromARegularFileWithinTheCap) {
    TempDir dir;
    test_support::write_text(dir.file("exact"), std::string(1000, 'a'));
    test_support::write_text(dir.file("over"), std::string(1001, 'a'));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // would block a plain open for reading
    fs::create_directory(dir.path() / "folder");

    auto exact = read_cached_package(dir.file("exact"), 1000);
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ(exact->size(), 1000u);
    auto over = read_cached_package(dir.file("over"), 1000);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), dir.file("over") + " is larger than 1000 bytes");
    EXPECT_FALSE(read_cached_package(dir.file("fifo"), 1000));
    EXPECT_FALSE(read_cached_package(dir.file("folder"), 1000));
    EXPECT_FALSE(read_cached_package(dir.file("missing"), 1000));
}

TEST(PackageCache, StoreWritesThePartialFileThenRenamesIt) {
    TempDir dir;
    fs::path cached = dir.path() / "setup.exe";
    test_support::write_text(cached.string(), "old");
    test_support::write_text(dir.file("setup.part"), "left from an earlier failed write, longer than the new one");

    std::string content(3 * ChunkedBytes::kBlockSize / 2, 'n');
    ASSERT_TRUE(store_package(cached, ChunkedBytes(content)));
    EXPECT_EQ(test_support::read_file(cached.string()), std::vector<uint8_t>(content.begin(), content.end()));
    EXPECT_FALSE(fs::exists(dir.file("setup.part")));
    struct stat st {};
    ASSERT_EQ(::stat(cached.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // the package is started at exit

    fs::create_directory(dir.path() / "blocked.part");  // the partial file cannot be created
    EXPECT_FALSE(store_package(dir.path() / "blocked.exe", ChunkedBytes(std::string("x"))));
    EXPECT_FALSE(fs::exists(dir.path() / "blocked.exe"));
}

}  // namespace
}  // namespace skiffdeck::update
