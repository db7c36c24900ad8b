// The engine's full start: a new context with the SE_ library registered in row 1. Kept apart
// from engine.cpp because it reaches the SE_ library, which tests of the lower layers do without.
#include "core/memory.h"
#include "script/engine.h"

ScriptEngine* CreateScriptEngine() {
  ScriptEngine* engine = static_cast<ScriptEngine*>(MemCalloc(sizeof(ScriptEngine)));
  if (!engine) return nullptr;
  return InitScriptEngine(engine);
}

ScriptEngine* InitScriptEngine(ScriptEngine* engine) {
  if (!InitEngineContext(engine)) return engine;
  engine->seModuleIndex =
      RegisterNativeModule(engine, SE_Dispatch, kSENativeNames, SEResumeInt, SEResumeString, SEResumeValue);
  return engine;
}
