#include "kit/text_font_match.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
  std::vector<std::uint16_t> weights;
  std::uint16_t wanted;
  std::optional<std::uint16_t> chosen;
};

TEST(NearestWeight, FollowsTheCssOrder) {
  const std::vector<Case> cases = {
      {{500, 600}, 500, 500},
      {{500, 600}, 600, 600},
      {{500, 600}, 400, 500},  // 400..500 looks up to 500 first
      {{500, 600}, 450, 500},
      {{500, 600}, 700, 600},  // above 500 looks up, then down
      {{500, 600}, 900, 600},
      {{500, 600}, 300, 500},  // below 400 looks down, then up
      {{500, 600}, 550, 600},
      {{600, 700}, 500, 600},  // nothing up to 500 and nothing below: the lightest above
      {{600, 700}, 400, 600},
      {{600, 700}, 650, 700},
      {{600, 700}, 800, 700},
      {{300, 600}, 450, 300},  // below before above 500
      {{300, 480, 600}, 450, 480},
      {{300, 350, 600}, 400, 350},  // nearest lighter first
      {{200, 300, 700}, 250, 200},
      {{200, 700, 800}, 350, 200},
      {{100, 700, 800}, 600, 700},
      {{100, 450}, 600, 450},  // nothing heavier: nearest lighter
      {{400}, 100, 400},
      {{}, 400, std::nullopt},
  };
  for (const Case& c : cases) {
    auto i = kit::nearest_weight(c.weights, c.wanted);
    std::optional<std::uint16_t> got;
    if (i) got = c.weights[*i];
    EXPECT_EQ(got, c.chosen) << "wanted " << c.wanted;
  }
}

TEST(NearestWeight, DuplicateWeightsKeepTheFirst) {
  std::vector<std::uint16_t> w = {600, 500, 500};
  EXPECT_EQ(kit::nearest_weight(w, 500), std::optional<std::size_t>(1));
  EXPECT_EQ(kit::nearest_weight(w, 400), std::optional<std::size_t>(1));
}

}  // namespace
