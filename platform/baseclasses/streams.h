// DirectShow base classes in one include, as filters use them.
#pragma once

#include "platform/baseclasses/amfilter.h"
#include "platform/baseclasses/combase.h"
#include "platform/baseclasses/fourcc.h"
#include "platform/baseclasses/mtype.h"
#include "platform/baseclasses/transfrm.h"
#include "platform/baseclasses/wxutil.h"
#include "platform/dshow.h"
