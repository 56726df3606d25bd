// The place a run is at: given back when a step returns, kept when it fails.
#include "pipeline/step_scope.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

enum class Place { none, outer, inner, failed };

TEST(StepScope, ReturnGivesThePlaceBackAndAnExceptionKeepsIt) {
  Place place = Place::none;
  {
    const pipeline::StepScope outer(place, Place::outer);
    EXPECT_EQ(pipeline::in_step(place, Place::inner, [&] { return place; }), Place::inner);
    EXPECT_EQ(place, Place::outer);
  }
  EXPECT_EQ(place, Place::none);

  EXPECT_THROW(pipeline::in_step(place, Place::outer,
                             [&] { pipeline::in_step(place, Place::failed, [] { throw std::runtime_error("x"); }); }),
               std::runtime_error);
  EXPECT_EQ(place, Place::failed);  // where the failure happened, for its report
}

// A step taken while an earlier failure unwinds (in a destructor) still gives the
// place back: only a failure of its own keeps it.
TEST(StepScope, StepDuringUnwindingGivesThePlaceBack) {
  Place place = Place::none;
  struct Cleanup {
    Place& place;
    ~Cleanup() { pipeline::in_step(place, Place::inner, [] {}); }
  };
  try {
    const pipeline::StepScope at(place, Place::failed);
    Cleanup cleanup{place};
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(place, Place::failed);
}

}  // namespace
