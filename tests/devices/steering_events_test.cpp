// What the steering pass goes on with after its own events: a handler of "InputAction" may take the
// active cockpit out of turret view or onto another turret before the pass integrates. The turret
// records were set up for the turret the frame began on; the view of a cockpit that has left it
// is not turned or locked by them.
#include <gtest/gtest.h>

#include "support/steering_world.h"

namespace {

class SteeringEvents : public SteeringWorld {};

TEST_F(SteeringEvents, TurretsSteerOnlyTheTurretTheFrameBeganOn) {
  struct Case {
    const char* what;
    int32_t numberAfter;  // the cockpit's turret number once the handler has run
    bool steered;
  };
  const Case kCases[] = {
      {"the handler changes nothing", 2, true},
      {"the handler leaves turret view", 0, false},
      {"the handler takes another turret", 3, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    UseCockpit(2, 1);
    cockpit_.viewLocked = 0;
    for (int k = 0; k < 3; ++k) cockpit_.viewAngle[k] = cockpit_.viewAngleSpeed[k] = cockpit_.viewAngleTarget[k] = 0;
    HoldActions({kActionInputPrimary, kActionTurn1Plus});
    onEvent_ = [&](const std::string& name) {
      if (name == "InputAction") cockpit_.cockpitNumber = c.numberAfter;
    };
    Frame();
    onEvent_ = nullptr;
    ASSERT_EQ(Count("InputAction(568)"), 1);
    EXPECT_EQ(cockpit_.viewAngle[0] != 0, c.steered) << cockpit_.viewAngle[0];
    EXPECT_EQ(cockpit_.viewLocked, c.steered ? 1u : 0u);

    // The next frame sets the turrets up on the turret the cockpit is on now.
    cockpit_.viewAngle[0] = 0;
    HoldActions({kActionTurn1Plus});
    Frame();
    EXPECT_EQ(cockpit_.viewAngle[0] != 0, c.numberAfter > 0) << "next frame";
  }
}

}  // namespace
