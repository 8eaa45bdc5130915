/*
 * Checks that a Result holds either a value or an Error, and a Status either nothing or an Error,
 * both testing true on success. The objects are made by implicit conversion and tested before
 * their value or error is read.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vistrel {
namespace {

struct Base {
    // Virtual because a Derived is deleted through a unique_ptr to Base.
    virtual ~Base() = default;
    virtual int number() const { return 1; }
};
struct Derived : Base {
    int number() const override { return 2; }
};

TEST(Result, HoldsAMoveOnlyValueConvertedFromADerivedOne) {
    Result<std::unique_ptr<Base>> made = std::make_unique<Derived>();
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)->number(), 2);
    // A unique_ptr cannot be copied, so the value must be moved out of the Result.
    const std::unique_ptr<Base> taken = std::move(made).value();
    EXPECT_EQ(taken->number(), 2);
}

TEST(Result, CarriesTheErrorItsTextAndKindUnchanged) {
    // The declared return type is what turns the Error into a Result.
    const auto refuse = []() -> Result<std::string> {
        return Error("the server refused RRSetCrtcConfig", Error::Kind::Unavailable);
    };
    const Result<std::string> refused = refuse();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "the server refused RRSetCrtcConfig");
    EXPECT_EQ(refused.error().kind, Error::Kind::Unavailable);
    EXPECT_EQ(refused.value_or("none"), "none");
    // A string value is a value, never taken for an error's text.
    const Result<std::string> named = std::string("DP-1");
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, "DP-1");
}

TEST(Status, IsEmptyOnSuccessAndPassesAnErrorOn) {
    const auto step = [](bool fails) -> Status {
        if (fails) return Error("step failed");
        return {};
    };
    EXPECT_TRUE(step(false));
    const Status failed = step(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error("step failed"));
    // An Error given only a text has the kind Failed.
    EXPECT_EQ(failed.error().kind, Error::Kind::Failed);
}

}  // namespace
}  // namespace vistrel
