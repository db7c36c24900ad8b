// The universe model's XML import as the application natives use it: one node of a universe
// description (and, recursively, its children) imported into a script result value. Called by
// Wilo_XMLImportGalaxy for the root element and each following sibling element.
#pragma once

#include <cstdint>
#include <string>

struct ScriptValue;
struct _xmlNode;

// Returns the element's class number: 0 for "universe" and for elements that build nothing, and
// -k for a group of kind k (1 to 10), which its parent turns back into k. What the description
// holds that no object can be made of, or not the one it means (an element the import does not
// know, an object of an unknown type or of a class without a layout, a coordinate that is no whole
// number in range, a second sector at one galaxy place, nesting deeper than the import goes) is
// said in `damage`, when given and still empty: the first such thing.
int32_t ImportUniverseNode(ScriptValue* result, _xmlNode* node, int32_t level, std::string* damage = nullptr);
