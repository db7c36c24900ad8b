// The main of every test program: the game's own wiring first, as GameMain does it, so a test
// world starts from the services the game binds and replaces only the one it is about.
#include <gtest/gtest.h>

#include "app/game_wiring.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  BindGameServices();
  return RUN_ALL_TESTS();
}
