// The one registry of running list walks that the inline list operations of list_records.h step:
// a walk's cursor joins it for the walk's length. Holds nothing else.
#include "render/records/list_records.h"

ListCursor* gListCursors = nullptr;
