// The small accessors over space objects and type rows that the universe model, the simulation,
// the commands and the HUD share: the distances between two objects' instances, the class tests,
// and the bullet range, speed and flagged id of a bullet type or of the bullet type a laser names.
// Defined beside the records in space_objects.cpp. None allocates, and none reads past a type
// table.
#pragma once

#include <cstdint>

struct SpaceObject;
struct ObjectTypeRecord;

// The distance between the two objects' instance positions, the root taken in single precision
// and truncated (DistanceOfOffsets); 0 when either has no instance.
int32_t ObjectDistance(const SpaceObject* a, const SpaceObject* b);
// The largest of the three coordinate differences, each a word difference that wraps; 0 when
// either has no instance.
int32_t ObjectMaxNormDistance(const SpaceObject* a, const SpaceObject* b);
// The class is a dock, factory or ship / a dock or factory / a ship of subtype 267.
bool IsObjectClass567(const SpaceObject* o);
bool IsObjectClass56(const SpaceObject* o);
bool IsObjectClass7Type267(const SpaceObject* o);
// A bullet type's range (its lifetime in ms times its speed) and its flagged id (0 unless the type
// carries the flag); the OfSub forms read the bullet type a laser type names, TypeGetFactorOfSub
// its speed. 0 without a type.
int32_t TypeGetScaledValue(const ObjectTypeRecord* t);
int32_t TypeGetScaledValueOfSub(const ObjectTypeRecord* r);
int32_t TypeGetFactorOfSub(const ObjectTypeRecord* r);
int32_t TypeGetFlaggedId(const ObjectTypeRecord* t);
int32_t TypeGetFlaggedIdOfSub(const ObjectTypeRecord* r);
