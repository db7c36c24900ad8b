// The one watcher of the stepping walks' visits (see step_visits.h).
#include "core/step_visits.h"

StepVisitWatcher gStepVisitWatcher = nullptr;

void SetStepVisitWatcher(StepVisitWatcher watcher) { gStepVisitWatcher = watcher; }
