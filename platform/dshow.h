// DirectShow platform: interfaces, structures, wave formats, system GUIDs,
// result codes and event codes in one include.
#pragma once

#include "platform/com.h"
#include "platform/dshow/evcode.h"
#include "platform/dshow/mmreg.h"
#include "platform/dshow/strmif.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/vfwmsgs.h"
