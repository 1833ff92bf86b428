/*
 * Exercises run-time loading of shared libraries on three levels: opening a library and looking up
 * a name, building a table of functions once per library, and a deferred library that ends the
 * process when it fails. libm's cos serves as the function that exists, and made-up names provoke
 * the failures. The table test relies on a counter raised in resolve_maths, which tells one shared
 * build from eight separate ones. Failures are checked by the text they carry, which has to name
 * the library or symbol.
 */
#include "common/shared_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace orrisong {
namespace {

// The lookup goes by name alone, so the pointer type has to match libm's double cos(double) by
// hand.
struct Maths {
    double (*cosine)(double);
};

// A plain int will do: it is read only after the threads are joined, and a second build would show
// up as 2.
int resolutions = 0;

Result<Maths> resolve_maths(const SharedLibrary& library) {
    ++resolutions;
    Maths m{};
    TRY_VOID(library.resolve(m.cosine, "cos"));
    return m;
}

struct Missing {
    void (*function)();
};

Result<Missing> resolve_missing(const SharedLibrary& library) {
    Missing m{};
    TRY_VOID(library.resolve(m.function, "skiffdeck_no_such_function"));
    return m;
}

TEST(SharedLibrary, OpensResolvesAndSaysWhyItCannot) {
    auto maths = SharedLibrary::open("libm.so.6");
    ASSERT_TRUE(maths) << maths.error().text();
    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(maths->resolve(cosine, "cos"));
    EXPECT_EQ(cosine(0.0), 1.0);

    auto absent = maths->symbol("skiffdeck_no_such_function");
    ASSERT_FALSE(absent);
    EXPECT_NE(absent.error().text().find("undefined symbol: skiffdeck_no_such_function"), std::string::npos)
        << absent.error().text();

    auto missing = SharedLibrary::open("libskiffdeck-missing.so.1");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("libskiffdeck-missing.so.1: ")) << missing.error().text();
}

TEST(SharedLibrary, ATableIsMadeOncePerLibraryForEveryThread) {
    std::vector<const Maths*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] {
            auto maths = load_once<Maths>("libm.so.6", resolve_maths);
            // A failed load is stored as null, so the main thread can assert on it after the join.
            seen[i] = maths ? *maths : nullptr;
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (const Maths* m : seen) EXPECT_EQ(m, seen[0]);
    EXPECT_EQ(resolutions, 1);
    EXPECT_EQ(seen[0]->cosine(0.0), 1.0);

    // A failure is kept too, with its text.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The first pass makes the failure, the second asks for it again. Maths is already loaded
        // from this same library, which must not hide the failure of Missing.
        auto missing = load_once<Missing>("libm.so.6", resolve_missing);
        ASSERT_FALSE(missing);
        EXPECT_NE(missing.error().text().find("skiffdeck_no_such_function"), std::string::npos);
        auto absent = load_once<Missing>("libskiffdeck-missing.so.1", resolve_missing);
        ASSERT_FALSE(absent);
        EXPECT_TRUE(absent.error().text().starts_with("libskiffdeck-missing.so.1: "));
    }
}

// A forwarder defined as the player defines its own: here to libm's cos under another name, so
// that this program's own cos stays linked.
DeferredLibrary maths_library("libm.so.6");
DeferredLibrary missing_library("libskiffdeck-missing.so.1");
void* require_missing_function() { return maths_library.require("skiffdeck_no_such_function"); }
void* require_from_missing_library() { return missing_library.require("cos"); }

TEST(DeferredLibrary, ForwardsToTheFunctionItOpensOnFirstCallFromAnyThread) {
    std::vector<void*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = maths_library.require("cos"); });
    for (auto& t : threads) t.join();
    for (void* address : seen) EXPECT_EQ(address, seen[0]);
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(seen[0])(0.0), 1.0);
}

// As the dynamic loader does for a linked library that is missing, only at the first call.
TEST(DeferredLibraryDeathTest, AMissingLibraryOrFunctionEndsTheProcessWithStatusOneAndTheLoadersText) {
    // EXPECT_EXIT runs the statement in a child process, so the exit leaves the test program
    // alive.
    EXPECT_EXIT(require_from_missing_library(), ::testing::ExitedWithCode(1),
                "^Error: libskiffdeck-missing.so.1: cannot open shared object file");
    // The library did open here, so the pattern lets other text stand before the symbol error.
    EXPECT_EXIT(require_missing_function(), ::testing::ExitedWithCode(1),
                "^Error: .*undefined symbol: skiffdeck_no_such_function");
}

}  // namespace
}  // namespace orrisong
