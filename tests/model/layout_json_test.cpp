/*
 * Pins the JSON form of a Layout and the way it is kept under the key "layout" in a preferences
 * store. Layout::fromJson turns bytes into a layout or nothing, and toJson goes the other way,
 * giving nothing when a number has no JSON form. On top of these, load adds a size limit and a
 * fallback to the default layout, and save writes a value when it could be encoded. The reader
 * judges form, types and the number of panes, not whether the numbers suit a monitor. Each store
 * test starts with an empty MemoryStore, so nothing stored carries over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "memory_store.h"
#include "model/layout.h"

namespace vistrel {
namespace {

using testing::bytesOf;
using testing::MemoryStore;

// JSON has no notation for NaN or the infinities, so a layout holding one cannot be encoded.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Both ends of the signed 64-bit range are valid heights; one step past either end is refused.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// The bytes are passed on as they are, so texts with broken UTF-8 reach the reader unchanged.
std::optional<Layout> parse(const std::string& text) { return Layout::fromJson(bytesOf(text)); }

// These values are also what load returns when nothing usable is stored.
TEST(LayoutDefault, IsThreePanesQuarterHalfQuarter) {
    const Layout layout;
    EXPECT_EQ(layout.fractions, (std::vector<double>{0.25, 0.5, 0.25}));
    EXPECT_EQ(layout.looksLikeHeight, 0);
    EXPECT_EQ(layout.refreshRate, 60.0);
    EXPECT_FALSE(layout.startOnLaunch);
}

TEST(LayoutEquality, ComparesEveryFieldExactly) {
    const Layout base;
    Layout other = base;
    EXPECT_EQ(base, other);
    other.fractions = {0.25, 0.5};
    EXPECT_NE(base, other);
    // The copy goes back to base before each change, so that every field is the only difference
    // once and has to be noticed by itself.
    other = base;
    // The next double above 0.5. A comparison with a tolerance would take the two for equal.
    other.fractions[1] = std::nextafter(0.5, 1.0);
    EXPECT_NE(base, other);
    other = base;
    other.looksLikeHeight = 1;
    EXPECT_NE(base, other);
    other = base;
    other.refreshRate = 59.94;
    EXPECT_NE(base, other);
    other = base;
    other.startOnLaunch = true;
    EXPECT_NE(base, other);
}

// The text is compared byte for byte. A double that is a whole number keeps its decimal point, so
// 60 becomes 60.0, while the height is written as a plain integer. Other doubles take a short form
// that still reads back exactly: 0.3, not 0.29999999999999999.
TEST(LayoutJson, EncodesMembersInOrderWithoutWhitespace) {
    EXPECT_EQ(
        Layout{}.toJson(),
        R"({"fractions":[0.25,0.5,0.25],"looksLikeHeight":0,"refreshRate":60.0,"startOnLaunch":false})");
    const Layout layout{{0.3, 0.7}, -1081, 143.856, true};
    EXPECT_EQ(
        layout.toJson(),
        R"({"fractions":[0.3,0.7],"looksLikeHeight":-1081,"refreshRate":143.856,"startOnLaunch":true})");
}

TEST(LayoutJson, RoundTripsExtremeValuesExactly) {
    // Holds 1/3, which has no finite decimal form, the smallest and the largest positive double,
    // and both ends of the height's range. Negative widths and a rate of 0 pass as well, since
    // neither direction judges them.
    const std::vector<Layout> layouts{
        {{0.1, 1.0 / 3.0, 2.0 / 3.0}, kInt64Max, 59.94005994005994, true},
        {{5e-324, 1.7976931348623157e308}, kInt64Min, 2.2250738585072014e-308, false},
        {{-0.0, -2.5}, -1, 0.0, true},
        {{0.7441860465116279, 0.2558139534883721}, 1080, 1e-300, false},
    };
    for (const Layout& layout : layouts) {
        const auto json = layout.toJson();
        ASSERT_TRUE(json);
        const auto back = parse(*json);
        ASSERT_TRUE(back) << *json;
        EXPECT_EQ(*back, layout) << *json;
        // -0.0 and 0.0 compare as equal, so a lost sign would slip through the comparison above.
        EXPECT_EQ(std::signbit(back->fractions[0]), std::signbit(layout.fractions[0])) << *json;
    }
}

// One such number makes toJson give up the whole layout; it does not write null or leave the
// member out.
TEST(LayoutJson, NonFiniteNumbersCannotBeEncoded) {
    for (const double bad : {kNaN, kInf, -kInf}) {
        // The inner parentheses are needed because the preprocessor would otherwise take the
        // commas between the braces for separators of macro arguments.
        EXPECT_FALSE((Layout{{0.5, bad}, 0, 60, false}.toJson()));
        EXPECT_FALSE((Layout{{0.5, 0.5}, 0, bad, false}.toJson()));
    }
}

struct AcceptedCase {
    const char* name;
    const char* json;
    Layout expected;
};

TEST(LayoutJson, AcceptsEveryWellFormedObject) {
    // Whole numbers are accepted for the widths and the rate. Of a repeated member the last one
    // counts, even where the first, with its four widths, would be refused alone. The largest
    // height has to be read as an integer: by way of a double, 9223372036854775807 would become
    // 9223372036854775808.
    const AcceptedCase cases[] = {
        {"stored form",
         R"({"fractions":[0.25,0.5,0.25],"looksLikeHeight":0,"refreshRate":60.0,"startOnLaunch":false})",
         Layout{}},
        {"members in another order",
         R"({"startOnLaunch":true,"refreshRate":120,"looksLikeHeight":1080,"fractions":[0.5,0.5]})",
         {{0.5, 0.5}, 1080, 120.0, true}},
        {"unknown members ignored",
         R"({"v":2,"fractions":[0.3,0.7],"looksLikeHeight":-5,"refreshRate":60,"startOnLaunch":false,"x":{"y":[null]}})",
         {{0.3, 0.7}, -5, 60.0, false}},
        {"integer fractions, sum not 1",
         R"({"fractions":[2,2],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})",
         {{2.0, 2.0}, 0, 60.0, false}},
        {"negative and exponent fractions",
         R"({"fractions":[-1e-3,2.5E1,0],"looksLikeHeight":0,"refreshRate":0,"startOnLaunch":false})",
         {{-0.001, 25.0, 0.0}, 0, 0.0, false}},
        {"largest height",
         R"({"fractions":[1,0],"looksLikeHeight":9223372036854775807,"refreshRate":60,"startOnLaunch":false})",
         {{1.0, 0.0}, kInt64Max, 60.0, false}},
        {"smallest height",
         R"({"fractions":[1,0],"looksLikeHeight":-9223372036854775808,"refreshRate":60,"startOnLaunch":false})",
         {{1.0, 0.0}, kInt64Min, 60.0, false}},
        {"repeated member: the last counts",
         R"({"fractions":[1,2,3,4],"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})",
         {{0.5, 0.5}, 0, 60.0, false}},
        {"whitespace and byte-order mark",
         "\xEF\xBB\xBF \n{ \"fractions\" : [ 0.5 , 0.5 ] "
         ",\t\"looksLikeHeight\":1,\"refreshRate\":1,\"startOnLaunch\":true }\n",
         {{0.5, 0.5}, 1, 1.0, true}},
    };
    for (const auto& c : cases) {
        const auto layout = parse(c.json);
        ASSERT_TRUE(layout) << c.name;
        EXPECT_EQ(*layout, c.expected) << c.name;
    }
}

// Types are strict. The height must be written as an integer, so 1080.0 and 1e3 are refused
// although both are whole; 0 does not pass for false, nor true for a number. 1e400 is refused and
// not read as infinity. Invalid UTF-8 spoils the text even in the name of a member that would
// otherwise be ignored.
TEST(LayoutJson, RejectsAnythingElse) {
    // Brackets nested 100000 deep. A reader that calls itself once per level could run out of
    // stack here, so this has to end as an ordinary refusal.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"not JSON", "layout"},
        {"truncated", R"({"fractions":[0.25,0.5,0.25],"looksLikeHeight":0,"refreshRate":60.0,"startOn)"},
        {"trailing bytes",
         R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false}x)"},
        {"two objects",
         R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false}{})"},
        {"array at top", R"([0.5,0.5])"},
        {"deeply nested", deep},
        {"missing fractions", R"({"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})"},
        {"missing looksLikeHeight", R"({"fractions":[0.5,0.5],"refreshRate":60,"startOnLaunch":false})"},
        {"missing refreshRate", R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"startOnLaunch":false})"},
        {"missing startOnLaunch", R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60})"},
        {"member name case",
         R"({"Fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})"},
        {"one fraction", R"({"fractions":[1],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})"},
        {"four fractions",
         R"({"fractions":[0.25,0.25,0.25,0.25],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})"},
        {"no fractions", R"({"fractions":[],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})"},
        {"fractions not an array",
         R"({"fractions":0.5,"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})"},
        {"fraction as text",
         R"({"fractions":[0.5,"0.5"],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})"},
        {"fraction null",
         R"({"fractions":[0.5,null],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})"},
        {"fraction NaN word",
         R"({"fractions":[0.5,NaN],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})"},
        {"fraction overflows",
         R"({"fractions":[0.5,1e400],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})"},
        {"height written as float",
         R"({"fractions":[0.5,0.5],"looksLikeHeight":1080.0,"refreshRate":60,"startOnLaunch":false})"},
        {"height with exponent",
         R"({"fractions":[0.5,0.5],"looksLikeHeight":1e3,"refreshRate":60,"startOnLaunch":false})"},
        {"height as text",
         R"({"fractions":[0.5,0.5],"looksLikeHeight":"1080","refreshRate":60,"startOnLaunch":false})"},
        {"height above int64",
         R"({"fractions":[0.5,0.5],"looksLikeHeight":9223372036854775808,"refreshRate":60,"startOnLaunch":false})"},
        {"height below int64",
         R"({"fractions":[0.5,0.5],"looksLikeHeight":-9223372036854775809,"refreshRate":60,"startOnLaunch":false})"},
        {"height boolean",
         R"({"fractions":[0.5,0.5],"looksLikeHeight":true,"refreshRate":60,"startOnLaunch":false})"},
        {"rate as text",
         R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":"60","startOnLaunch":false})"},
        {"rate null",
         R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":null,"startOnLaunch":false})"},
        {"start as number",
         R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":0})"},
        {"start as text",
         R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":"true"})"},
        {"invalid UTF-8 in a member name",
         "{\"fractions\":[0.5,0.5],\"looksLikeHeight\":0,\"refreshRate\":60,"
         "\"startOnLaunch\":false,\"\xff\":1}"},
        {"comment",
         R"({"fractions":[0.5,0.5],/*x*/"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})"},
    };
    for (const auto& [name, json] : cases) EXPECT_FALSE(parse(json)) << name;
}

TEST(LayoutLoad, FallsBackToTheDefault) {
    MemoryStore store;
    EXPECT_EQ(Layout::load(store), Layout{}) << "nothing stored";
    // startOnLaunch is missing. The widths differ from the default ones, so a partly read layout
    // would show.
    store.setText("layout", R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60})");
    EXPECT_EQ(Layout::load(store), Layout{}) << "a member missing gives the default, not a partial layout";
    store.setText("layout", std::string(Layout::kMaxStoredBytes + 1, ' '));
    EXPECT_EQ(Layout::load(store), Layout{}) << "oversized";
}

TEST(LayoutLoad, IgnoresOtherKeysAndOversizedValues) {
    MemoryStore store;
    // startOnLaunch is true here and false in the default, which tells a layout that was read from
    // a fallback.
    const std::string valid =
        R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":true})";
    // Keys are matched exactly: a value under "Layout" is not found under "layout".
    store.setText("Layout", valid);
    EXPECT_EQ(Layout::load(store), Layout{});
    // A valid object padded past the bound is refused rather than parsed.
    store.setText("layout", valid + std::string(Layout::kMaxStoredBytes, ' '));
    // JSON allows blanks after the object, so the length is the one thing that can cause the
    // refusal.
    EXPECT_EQ(Layout::load(store), Layout{});
    // The padding brings the value to exactly kMaxStoredBytes, which is still allowed. Together
    // with the case above it pins which side of the bound is refused.
    store.setText("layout", valid + std::string(Layout::kMaxStoredBytes - valid.size(), ' '));
    EXPECT_TRUE(Layout::load(store).startOnLaunch);
}

TEST(LayoutSave, RoundTripsThroughTheStore) {
    for (const Layout& layout :
         {Layout{{0.3, 0.7}, 1080, 120.0, true}, Layout{{0.2, 0.3, 0.5}, -1, 75.5, false}}) {
        // A new store for each layout, so that the counts of writes and keys below belong to a
        // single save.
        MemoryStore store;
        layout.save(store);
        EXPECT_EQ(store.writes, 1);
        EXPECT_EQ(store.values.size(), 1u);
        // Neither layout equals the default, so a load that fell back could not pass for a
        // successful one.
        EXPECT_EQ(Layout::load(store), layout);
    }
}

// A loaded Layout has no place for members it does not know, and save writes the whole value anew
// from the fields, so "extra" is gone afterwards. The rate changes from 60 to 60.0 for the same
// reason.
TEST(LayoutSave, DropsUnknownMembersAtTheNextSave) {
    MemoryStore store;
    store.setText(
        "layout",
        R"({"fractions":[0.5,0.5],"extra":1,"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})");
    const Layout loaded = Layout::load(store);
    EXPECT_EQ(loaded, (Layout{{0.5, 0.5}, 0, 60.0, false}));
    loaded.save(store);
    EXPECT_EQ(store.text("layout"),
              R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60.0,"startOnLaunch":false})");
}

TEST(LayoutSave, UnencodableLayoutLeavesTheStoredValueAlone) {
    MemoryStore store;
    const Layout stored{{0.3, 0.7}, 0, 60.0, false};
    stored.save(store);
    const std::string before = store.text("layout");
    // First a width and then the rate cannot be encoded. In both cases save has to leave the store
    // untouched, since writing an empty or partial value would destroy the good one.
    Layout{{kNaN, 0.5}, 0, 60.0, false}.save(store);
    Layout{{0.5, 0.5}, 0, kInf, false}.save(store);
    // The one write is that of stored.save; the two later calls added none.
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(store.text("layout"), before);
}

}  // namespace
}  // namespace vistrel
