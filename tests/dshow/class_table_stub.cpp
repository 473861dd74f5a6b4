// The base classes' class-factory entry code needs a class table; this
// suite links no server, so its table is empty.
#include "platform/baseclasses/combase.h"

CFactoryTemplate ClassFactoryTable[1] = {{L"", &GUID_NULL, nullptr, nullptr, nullptr}};
const int ClassFactoryTableCount = 0;
