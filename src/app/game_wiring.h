// The one place where the game fills every service table, hook and sink that the lower floors
// expose for the floors above them (the simulation's services, the universe's reference releases
// and missile launch services, the scene engine's sound and listener hooks, the effect sound sink,
// the script reset services, the hosts of input and steering...). GameMain calls it first thing;
// tests build their world from the same call and replace only the one service their behaviour is
// about. Binding twice is harmless.
#pragma once

void BindGameServices();
