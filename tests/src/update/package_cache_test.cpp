/*
 * Checks the rules for the folder that holds downloaded packages: which file name a URL gives,
 * what a partial download is called, where the folder lies and what pruning removes. The first
 * three tests only compute names and paths, with a fake environment in place of the real one. The
 * prune test works on real files, folders and symbolic links in temporary folders.
 */
#include "update/package_cache.h"

#include <set>

#include <gtest/gtest.h>

#include "support/fake_environment.h"
#include "support/test_support.h"

namespace skiffdeck::update {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(PackageCache, FileNameIsTheLastUrlSegmentWhenItIsSafe) {
    struct Case { const char* url; std::optional<std::string> name; };
    // The name is checked as it stands, without decoding, so "%2E" is refused for its percent
    // sign. Letters, digits, dots, hyphens, underscores and plus signs pass in the cases here, but
    // "." and ".." alone do not.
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
    // Only the text after the last dot is replaced, so the version in the name survives. A leading
    // dot, as in the next case, belongs to the name and does not start an extension.
    EXPECT_EQ(partial_download_path("/c/p-1.7.0.AppImage"), fs::path("/c/p-1.7.0.part"));
    EXPECT_EQ(partial_download_path("/c/.hidden"), fs::path("/c/.hidden.part"));
}

TEST(PackageCache, FolderFollowsTheCacheHome) {
    using test_support::fake_environment;
    EXPECT_EQ(update_cache_folder(fake_environment({{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/x/home"}})),
              fs::path("/x/cache/orrisong-skiffdeck/updates"));
    // A relative XDG_CACHE_HOME is ignored in favour of .cache under HOME. When HOME is not
    // absolute either, there is no folder at all.
    EXPECT_EQ(update_cache_folder(fake_environment({{"XDG_CACHE_HOME", "relative"}, {"HOME", "/x/home"}})),
              fs::path("/x/home/.cache/orrisong-skiffdeck/updates"));
    EXPECT_EQ(update_cache_folder(fake_environment({{"XDG_CACHE_HOME", ""}, {"HOME", "home"}})), std::nullopt);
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
    // This link leads to a regular file and so counts as one, while the dangling link below leads
    // to nothing and is left alone.
    fs::create_symlink(outside.file("target.exe"), cache / "link.exe");
    fs::create_symlink(cache / "missing", cache / "dangling");

    prune_update_cache(cache, {cache / "keep-a.exe", cache / "keep-b.exe"});

    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(cache)) left.insert(e.path().filename().string());
    // keep-a.part is gone although keep-a.exe is kept: an entry protects just the file it names,
    // not others with the same stem.
    EXPECT_EQ(left, (std::set<std::string>{"keep-a.exe", "keep-b.exe", "folder", "dangling"}));
    EXPECT_TRUE(fs::exists(cache / "folder" / "inner.exe"));
    EXPECT_TRUE(fs::exists(outside.file("target.exe")));  // the link went, not what it pointed to

    prune_update_cache(cache / "no-such-folder", {});  // nothing to list: nothing happens
}

}  // namespace
}  // namespace skiffdeck::update
