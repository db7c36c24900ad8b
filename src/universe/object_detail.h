// Placing objects and switching their detail: orientation, position and facing through the
// scene instance (with a sun's and a planet's lights), moves between containers and their sector
// scenes, and the switch between an object's simple model and its detailed set of part objects.
// The script natives, the simulation and object creation call it.
#pragma once

#include <cstdint>

struct SpaceObject;

void ObjSetAngles(SpaceObject* object, int32_t a, int32_t b, int32_t c);
// With an instance only.
void ObjSetPosition(SpaceObject* object, int32_t x, int32_t y, int32_t z);
// Does nothing for the zero direction.
void ObjFaceDirection(SpaceObject* object, int32_t x, int32_t y, int32_t z);
// How many containers deep objects may lie, the top-level object counting as the first: freeing a
// container and the walks over its contents go down one call per level, so a chain of nested
// containers that a script or a file could build without end would run them out of stack. The
// game's own nesting (sector, station, docked ship, the ship's equipment) is a few levels.
constexpr int32_t kMaxObjectNesting = 64;
// False when `container` is `object` or lies anywhere inside it (the container would hold itself
// and freeing it would never end), or when `object` with what it holds would lie deeper than
// kMaxObjectNesting inside `container`.
bool ObjectMayHold(SpaceObject* container, SpaceObject* object);
// Moves the object to the tail of the container's child list; a sector parent also takes its
// instances into the sector's scenes. Nothing happens for the current parent, a parent that
// holds no objects, or a parent that may not hold it (ObjectMayHold). True when the object lies
// in the parent afterwards, false when the move was refused.
bool ObjAttachInstance(SpaceObject* object, SpaceObject* newParent);
// Only an object lying directly in a shown sector may want its detailed form.
bool WantsDetail(const SpaceObject* object);
// 1 when it switched; 0 when the object is not detail-managed, is held, has no instance or (not
// forced) is already in the form it wants.
int32_t ObjSwitchDetail(SpaceObject* object, int32_t force, bool detailed);
