/*
 * Checks how the JSON text of an update manifest becomes a version and a map of packages by
 * platform. Accepted texts are compared field by field, and refused ones by a part of their error
 * text. The last test feeds very deep nesting to show that skipping an unknown value does not
 * recurse.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace skiffdeck::update {
namespace {

TEST(Manifest, ReadsObjectAndArrayFormsAndSkipsUnknownKeys) {
    const char* cases[] = {
        R"({"version":"1.7.0","platforms":{"windows-x86_64":{"url":"https://h/p.exe","signature":"sig"}}})",
        // Records as arrays of their values, in field order.
        R"(["1.7.0",{"windows-x86_64":["https://h/p.exe","sig"]}])",
        // Unknown keys anywhere, with values of any shape and depth, are skipped.
        R"( {"notes":{"a":[1,2,{"b":null}]},"version":"1.7.0","pub_date":"2024-01-01",
             "platforms":{"windows-x86_64":{"size":5,"url":"https://h/p.exe","extra":[[[]]],"signature":"sig"}}} )",
    };
    // The texts all describe the same manifest, so one set of expectations serves for each of
    // them.
    for (const char* json : cases) {
        auto m = parse_manifest(json);
        ASSERT_TRUE(m) << json << "\n" << m.error().text();
        EXPECT_EQ(m->version, "1.7.0");
        ASSERT_EQ(m->platforms.size(), 1u);
        EXPECT_EQ(m->platforms.at("windows-x86_64").url, "https://h/p.exe");
        EXPECT_EQ(m->platforms.at("windows-x86_64").signature, "sig");
    }
}

TEST(Manifest, KeepsEveryPlatformAndTheLastOfARepeatedPlatformKey) {
    auto m = parse_manifest(R"({"version":"2.0.0","platforms":{
        "a":{"url":"u1","signature":"s1"},"b":{"url":"u2","signature":"s2"},"a":{"url":"u3","signature":"s3"}}})");
    ASSERT_TRUE(m) << m.error().text();
    // The second "a" replaces the first, so three entries leave two platforms and "a" has u3. A
    // repeated key is accepted here because platforms is a map; a repeated field of a record is
    // refused, as the next test shows.
    ASSERT_EQ(m->platforms.size(), 2u);
    EXPECT_EQ(m->platforms.at("a").url, "u3");
    EXPECT_EQ(m->platforms.at("b").signature, "s2");
}

TEST(Manifest, RefusesMalformedDocumentsWithAReason) {
    struct Case { const char* json; const char* error; };
    // Positions in parse errors count from 1. In the case with a trailing x, the document takes 34
    // characters and the space is the 35th, so the error points at column 36. The last case is an
    // ordinary string and not a raw one, because \xff must become a single byte.
    const Case cases[] = {
        {R"({"platforms":{}})", "missing field `version`"},
        {R"({"version":"1.7.0"})", "missing field `platforms`"},
        {R"({"version":"1.7.0","platforms":{"w":{"url":"u"}}})", "missing field `signature`"},
        {R"({"version":"1.7.0","version":"1.8.0","platforms":{}})", "duplicate field `version`"},
        {R"({"version":"1.7.0","platforms":{"w":{"url":"u","url":"v","signature":"s"}}})", "duplicate field `url`"},
        {R"({"version":1,"platforms":{}})", "invalid type: integer `1`, expected a string"},
        {R"({"version":"1.7.0","platforms":[]})", "invalid type: sequence, expected a map of packages"},
        {R"({"version":"1.7.0","platforms":{"w":"u"}})", "expected a package"},
        {R"({"version":"1.7.0","platforms":{"w":{"url":null,"signature":"s"}}})", "invalid type: null"},
        {R"(["1.7.0"])", "invalid length 1, expected a manifest of 2 elements"},
        {R"(["1.7.0",{},3])", "invalid length 3"},
        {R"("1.7.0")", "expected a manifest"},
        {R"({"version":"1.7.0","platforms":{}} x)", "parse error at line 1, column 36"},
        {R"({"version":"1.7.0","platforms":{}}{})", "parse error"},
        {R"({"version":"1.7.0",)", "parse error"},
        {"", "parse error"},
        {"{\"version\":\"1.7.\xff\",\"platforms\":{}}", "parse error"},  // not UTF-8
    };
    for (const auto& c : cases) {
        auto m = parse_manifest(c.json);
        ASSERT_FALSE(m) << c.json;
        EXPECT_NE(m.error().text().find(c.error), std::string::npos) << c.json << "\n" << m.error().text();
    }
}

TEST(Manifest, DeepNestingUnderAnUnknownKeyCostsNoStack) {
    // One call per level would need 200000 stack frames here. The brackets balance, so the text is
    // valid JSON, and finding the version after them shows that parsing goes on at the right
    // place.
    std::string deep(200000, '[');
    deep += std::string(200000, ']');
    auto m = parse_manifest(R"({"junk":)" + deep + R"(,"version":"1.7.0","platforms":{}})");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->version, "1.7.0");

    // Unclosed nesting must come back as an error and not as a crash.
    auto unclosed = parse_manifest(R"({"junk":)" + std::string(500000, '['));
    EXPECT_FALSE(unclosed);
}

}  // namespace
}  // namespace skiffdeck::update
