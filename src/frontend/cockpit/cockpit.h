// The cockpit records (an "instrument" to scripts): the slot every cockpit mark is made of, the
// cockpit with its sub-records, the cockpit table's lookups, allocation, initialisation and
// freeing, and the INS_ module's registration and dispatcher. Called by the INS_ natives, the HUD
// step, the "INS " save section, the simulation and the game loop. Nothing here draws; a cockpit
// is reached only through the GUI master's table.
#pragma once

#include <cstdint>

#include "core/fixed_math.h"
#include "core/record_ref.h"
#include "script/tasks.h"

struct CameraRecord;
struct GuiMaster;
struct InstanceRecord;
struct SceneRecord;
struct SpaceObject;
struct CockpitRecord;

// A 3D instance linked into a scene while visible, with the body it shows.
// The slot's instance is one a script can reach by its handle and free at any time, so the slot
// names it by a checked reference: once freed the slot has none (and a later record in its memory
// is never taken for it).
struct CockpitSlot {
  uint32_t visible;
  RecordRef<InstanceRecord> instance;
  int32_t bodyId;  // -1: none
  uint32_t extra;
};
// What the memory counters charge for one slot of the reference list.
constexpr uint32_t kCockpitSlotNominalBytes = 20;

// The slot's three life steps: empty; with a new instance (a light for body -1); freed.
void CockpitSlotInit(CockpitSlot* slot);
void CockpitSlotBuild(CockpitSlot* slot, int32_t bodyId, uint32_t extra);
void CockpitSlotDestroy(CockpitSlot* slot);

constexpr int kRadarSlotCount = 6;
struct RadarRecord {
  CockpitRecord* cockpit;
  CockpitSlot slots[kRadarSlotCount];
  CockpitSlot* refs[kRadarSlotCount];
  uint32_t word;
  uint32_t flag;
};

// The objects, scenes, cameras and instances below are named by checked reference: a script may
// free any of them between frames, and one freed without the cockpits hearing of it reads as none
// (never as a record made later in its block).

// One icon of the target overlay's icon list.
constexpr int kOverlayIconSmallSlots = 4;
constexpr int kOverlayIconLargeSlots = 8;
struct OverlayIcon {
  RecordRef<SpaceObject> object;
  CockpitSlot small[kOverlayIconSmallSlots];
  CockpitSlot large[kOverlayIconLargeSlots];
  int32_t range;
  uint32_t visible;
  int32_t fade[4];
  float edgeAngle;  // angle of the border point, radians; the drawing order
  int32_t edgeX, edgeY;    // the border point, pixels from the view's centre (y down)
  float screenX, screenY;  // the projected point in view units (y down); 100 each when too near
  // What the icon covered when it was last drawn, pixels from the view's centre (y down): the
  // centre and the half sizes; half sizes 0 while it is not drawn.
  int32_t pickX, pickY, pickHalfW, pickHalfH;
  int32_t aimDepth;  // view-space depth of the aim point this frame
};

// Icons past `used` stay allocated for reuse.
struct OverlayIconList {
  CockpitRecord* cockpit;
  RecordRef<CameraRecord> camera;
  uint8_t reserved[16];
  RecordRef<SceneRecord> scene;
  OverlayIcon** begin;
  OverlayIcon** end;
  OverlayIcon** capacity;
  int32_t used;
};

constexpr int kTargetOverlaySlotCount = 40;
struct TargetOverlay {
  CockpitRecord* cockpit;
  CockpitSlot slots[kTargetOverlaySlotCount];
  uint32_t enabled;
  int32_t words[5];  // the second is the blink phase, the fifth the warning start
  int32_t leadX, leadY;  // the overlay mark point; -1 = none
  OverlayIconList* icons;  // null until the overlay first shows icons
  uint32_t bracketPhase;   // ms of the searching brackets' animation, below 1000; not saved
};

constexpr int kElementSlotCount = 4;
struct ElementSlots {
  CockpitRecord* cockpit;
  CockpitSlot slots[kElementSlotCount];
  uint32_t flag;
};

constexpr int kMessageSlotCount = 3;
struct MessageDisplay {
  CockpitRecord* cockpit;
  CockpitSlot slots[kMessageSlotCount];
  int32_t words[3];
};

struct NavMap {
  CockpitRecord* cockpit;
  CockpitSlot slots[kMessageSlotCount];
  int32_t words[2];
};

struct CameraMessage {
  CockpitRecord* cockpit;
  CockpitSlot slot;
  uint32_t shown;
};

struct TooltipRecord {
  CockpitRecord* cockpit;
  uint32_t shown;
  RecordRef<InstanceRecord> instance;
  int32_t tooltipId;
  uint32_t visibleTime;
  char* text;  // accounted
  RecordRef<SceneRecord> scene;
  RecordRef<CameraRecord> camera;
  // The box as last shown: its place on the display, its width and its text height.
  int32_t x, y;
  int32_t width, height;
};

// A growable array of the per-frame lists; its storage is uncounted heap memory.
struct CockpitArray {
  void* begin;
  void* end;
  void* capacity;
};

// Track modes.
constexpr uint16_t kTrackNone = 0;
constexpr uint16_t kTrackCursor = 1;
constexpr uint16_t kTrackOverlayLock = 2;
constexpr uint16_t kTrackObject = 3;
constexpr uint16_t kTrackEnemy = 4;

constexpr int kCockpitLightCount = 16;
constexpr uint16_t kNoMissile = 0xFFFF;

// The scenes, cameras and lights a cockpit draws through. A script may free any of them at any
// time, its own ones too (it can ask for their handles, and freeing a scene frees its members),
// so the cockpit keeps their handles and looks each record up where it uses it: a freed record's
// handle names nothing again, and no pointer is kept across a script call or a frame.
// A handle can name another record later (a load gives the loaded records their saved handles),
// even one made at the freed record's address, so the record it named is kept beside it as a
// checked reference: the lookup answers the record the handle names now only when it is that
// same one, still there.
struct CockpitSceneRef {
  uint32_t handle = 0;
  RecordRef<const SceneRecord> record;
};
struct CockpitCameraRef {
  uint32_t handle = 0;
  RecordRef<const CameraRecord> record;
};
struct CockpitInstanceRef {
  uint32_t handle = 0;
  RecordRef<const InstanceRecord> record;
};

struct CockpitRecord {
  uint32_t handle;
  CockpitSceneRef scene;
  CockpitCameraRef camera;
  RecordRef<SpaceObject> refObject;
  RecordRef<SpaceObject> cockpitRefObject;
  CockpitInstanceRef instances[kCockpitLightCount];
  RecordRef<SpaceObject> sectorSpace;
  CockpitCameraRef sectorCamera;
  CockpitCameraRef galaxyCamera;
  CockpitCameraRef dustCamera;
  RecordRef<SpaceObject> refViewObject;
  int32_t refViewPos[3];
  int32_t refPos[3];
  int32_t viewAngle[3];
  int32_t viewAngleSpeed[3];
  int32_t viewAngleTarget[3];
  int32_t posAngle1[3], posAngle2[3], viewAngle1[3], viewAngle2[3];
  FixedMatrix viewMatrix;
  uint32_t viewLocked;
  int32_t viewAngleAccel;
  uint32_t noDecay;
  int32_t viewPos[3];
  int32_t viewPointPos[3];
  uint32_t viewMode;  // 1: the in-cockpit view
  int32_t viewCameraOffset[3], viewCameraOffset2[3], viewPointOffset[3], viewPointOffset2[3];
  uint32_t flags;
  uint32_t viewDuration, posDuration;
  uint32_t viewConnectMode;
  uint32_t viewStart, posStart;
  uint32_t cinematicLoopTime;
  uint32_t orbitAngle;
  uint32_t orbitFlags;
  int32_t cockpitNumber;
  int32_t monitorNumber;
  RecordRef<SpaceObject> trackObject;
  uint16_t trackMode;
  uint32_t trackFlag;
  uint32_t trackStart;
  RecordRef<SpaceObject> enemyObject;
  uint16_t blinkHalf;
  uint32_t blinkWord;
  RecordRef<SpaceObject> currentSectorObject;
  uint32_t shakeUntil;
  int32_t shakeStrength;
  uint32_t shake2Until;
  uint32_t radarMode;
  int32_t radarRange;
  int32_t radarTarget;
  uint32_t threeFlags[3];
  uint16_t currentMissile;
  uint16_t missileHalf;
  int32_t missileWords[2];
  uint32_t fieldOfView;
  uint32_t draw2D;
  int32_t zoomFactor;
  int32_t zoomFrom, zoomTo;
  uint32_t zoomStart;
  uint32_t viewFlags;
  CockpitArray missionOffers;
  CockpitArray scannerObjects;
  int32_t scannerRange;
  // The object id of the carrier the scanner list was built around (0: none). A handler of a later
  // step may give the cockpit another carrier in the same frame; the radar draws the list around
  // the ship it was built for.
  uint32_t scannerCarrierId;
  CockpitSlot grid;
  uint32_t gridOn;
  uint32_t targetRefCount;
  CockpitSlot** targetRefs;
  uint32_t cockpitBodyOn, radarBodyOn, displayBodyOn;
  int32_t swayWord;
  int32_t shakeAngles[3];
  int32_t viewOffsetVector[3];
  int32_t prevRates[3];
  int32_t prevSpeed;
  int32_t prevAccel;
  int32_t interiorCut;
  uint32_t shading;
  // The damage read-out the simulation sets for the in-cockpit view, and when it ends.
  int32_t percentDisplay;
  uint32_t percentExpiry;
  RadarRecord radar;
  CameraMessage cameraMessage;
  TargetOverlay overlay;
  ElementSlots elements;
  MessageDisplay messages;
  NavMap navMap;
  TooltipRecord tooltip;
};

// Defaults of a new cockpit.
constexpr int32_t kGridBody = 481;
constexpr int32_t kCameraMessageBody = 260;
constexpr uint32_t kDefaultCinematicLoopTime = 15000;
constexpr int32_t kDefaultRadarRange = 10000000;
constexpr uint32_t kPercentDisplayMs = 1000;
// How near the aim point must be to the overlay mark, in pixels on each axis.
constexpr int32_t kOverlayPickDistance = 17;

// The records the cockpit's references name now; null once a script freed them.
SceneRecord* HeldScene(CockpitSceneRef ref);
CameraRecord* HeldCamera(CockpitCameraRef ref);
InstanceRecord* HeldInstance(CockpitInstanceRef ref);
CockpitSceneRef HoldScene(const SceneRecord* scene);
CockpitCameraRef HoldCamera(const CameraRecord* camera);
CockpitInstanceRef HoldInstance(const InstanceRecord* instance);
// The cockpit's own scene and main camera, and the sector, galaxy and dust cameras a script gave it.
inline SceneRecord* CockpitScene(const CockpitRecord* c) { return HeldScene(c->scene); }
inline CameraRecord* CockpitCamera(const CockpitRecord* c) { return HeldCamera(c->camera); }
inline CameraRecord* CockpitSectorCamera(const CockpitRecord* c) { return HeldCamera(c->sectorCamera); }
inline CameraRecord* CockpitGalaxyCamera(const CockpitRecord* c) { return HeldCamera(c->galaxyCamera); }
inline CameraRecord* CockpitDustCamera(const CockpitRecord* c) { return HeldCamera(c->dustCamera); }

// The cockpit of a handle; null for an unknown handle or a master without a table.
CockpitRecord* CockpitFromHandle(const GuiMaster* master, uint32_t handle);
// The first cockpit in key order on monitor 0 that the object carries; null if none.
CockpitRecord* CockpitFindByRefObject(const SpaceObject* object);
void CockpitSetPercentDisplay(int32_t value, const SpaceObject* object);
bool CockpitPointInOverlay(const CockpitRecord* cockpit);
// The GUI master's active control cockpit, the one that takes the player's input; null without one.
CockpitRecord* CockpitInControl();
// The player ship a cockpit steers: the object that carries it when that is a ship; else null.
SpaceObject* CockpitPlayerShip(const CockpitRecord* cockpit);

// What a ship's turret fire asks of the current cockpit (the one in control), through the
// simulation's services. Each answers nothing unless that cockpit's reference object is the ship
// and the component it views is that turret.
// Its target; null otherwise.
SpaceObject* CockpitTurretTarget(const SpaceObject* ship, int32_t turret);
// Cursor aiming: false while it is switched off or the cockpit does not view the turret; else
// true with the cockpit's target when the aim point lies on its overlay mark, or else the object
// under the aim point, or null.
bool CockpitCursorTarget(const SpaceObject* ship, int32_t turret, SpaceObject** target);
// The aim point unprojected through the current cockpit's sector camera at `depth` into the
// sector; without an aim point, the camera's own line. False without that camera.
bool CockpitUnprojectCursor(int32_t depth, FixedVector* out);
// The player's cursor point unprojected at `depth`, for the turret fire that found no target:
// false unless cursor aiming is switched on, the cockpit in control views the ship's turret and
// the player points somewhere.
bool CockpitCursorPoint(const SpaceObject* ship, int32_t turret, int32_t depth, FixedVector* out);

// Allocation and freeing. CockpitAlloc answers the new handle, 0 on failure.
uint32_t CockpitAlloc(GuiMaster* master);
CockpitRecord* CockpitInit(CockpitRecord* cockpit);
void INS_CockpitFree(CockpitRecord* cockpit);
// Bit 0 of flags: also free the record's memory.
void DeleteCockpitSubRecord(CockpitRecord* cockpit, uint32_t flags);
// A cockpit made but never entered in the table (its handle could not be had, or a load refused
// it): no script or walk knows it, so it goes now, also inside a stretch of deferred frees.
void DeleteUnlistedCockpit(CockpitRecord* cockpit);
void FreeAllCockpits(GuiMaster* master);
// A script's free of the cockpit of `handle`: it leaves the table at once, so no script or lookup
// finds it again. While frees are deferred (a frame, a native call, the HUD step, whose script
// queries may free the cockpit being stepped) its record stays, whole, until the end of the
// outermost stretch; otherwise it is freed now.
void CockpitFreeHandle(GuiMaster* master, uint32_t handle);

// The INS_ module.
constexpr int32_t kCockpitNativeCount = 111;
extern const char* const kINSNativeNames[kCockpitNativeCount + 1];
// The module row of INS_, 0 until it is registered.
extern int32_t gCockpitModule;
void InitCockpitModule();
int32_t CockpitResumeInt(uint32_t cookie, int32_t value);
void CockpitResumeValue(uint32_t cookie, ScriptValue* value);
int32_t DispatchINSNative(int32_t seModuleIndex, ScriptTask* task, int32_t function, int32_t argCount,
                          ScriptValue* args);
